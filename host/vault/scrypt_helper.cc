// moxary-scrypt: one scrypt derivation for the desktop program, in a process of its own
// (see scrypt_process.h).
#include "scrypt_process.h"

int main(int argc, char** argv) { return moxary::vault::scrypt_helper_main(argc, argv); }
