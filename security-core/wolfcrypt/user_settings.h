/* wolfCrypt configuration of the security core: SHA-256 and ECDSA verification on P-256 only.
 * No TLS, no RNG, no ASN.1, no file system, no threads: the core is deterministic and does no
 * I/O. The single-precision P-256 code does the curve arithmetic. The same settings serve the
 * native build and the WebAssembly build. */
#ifndef MOXARY_WOLFCRYPT_USER_SETTINGS_H
#define MOXARY_WOLFCRYPT_USER_SETTINGS_H

#define WOLFCRYPT_ONLY
#define SINGLE_THREADED
#define NO_FILESYSTEM
#define NO_WRITEV
#define NO_MAIN_DRIVER
#define NO_DEV_RANDOM
#define WOLFSSL_NO_SOCK
#define NO_ERROR_STRINGS
#define WOLFSSL_IGNORE_FILE_WARN

/* Verification needs no randomness; signing keys never enter the core. */
#define WC_NO_RNG
#define WC_NO_HARDEN

/* Elliptic curves: P-256 only, compressed SEC1 points read by the library. */
#define HAVE_ECC
#define ECC_USER_CURVES
#define HAVE_COMP_KEY
#define NO_ECC_SIGN
#define NO_ECC_DHE
#define HAVE_ECC_VERIFY
/* Needed for sp_ecc_is_point_256, the on-curve check of every imported key. */
#define HAVE_ECC_CHECK_KEY

/* Single-precision math, P-256 code only (no general multi-precision code needed). Left out on
 * purpose, measured in WebAssembly under Node: WOLFSSL_SP_SMALL (six times slower per
 * verification) and FP_ECC (it builds a key's table on the key's second use, for the price of
 * about ten verifications; p256_key_table.c builds the same table on a key's eighth use, with one
 * inversion per level, for about two). ECC_SHAMIR, WOLFSSL_SP_NO_MALLOC and the
 * timing-resistance options change nothing for P-256 verification with these settings. */
#define WOLFSSL_SP_MATH
#define WOLFSSL_HAVE_SP_ECC
#define WOLFSSL_SP_NO_3072
#define WOLFSSL_SP_NO_2048
#define WOLFSSL_PUBLIC_MP
/* The word size follows the target natively (64 bits on x86-64); the WebAssembly build passes
 * -DSP_WORD_SIZE=32, since clang's emulated __int128 would otherwise pick slower code there. */
#if defined(__SIZEOF_INT128__) && !(defined(SP_WORD_SIZE) && SP_WORD_SIZE == 32)
#define HAVE___UINT128_T
#endif

/* Hashes: SHA-256 only. The round state kept in locals and the alternative Ch/Maj forms (same
 * results): measured 16% faster on long inputs and 9% on 200-byte ones in WebAssembly, 14% and
 * 7% natively. */
#define SHA256_MANY_REGISTERS
#define WOLFSSL_SHA256_ALT_CH_MAJ
#define NO_SHA
#define NO_MD4
#define NO_MD5
#define NO_HMAC
#define NO_PWDBASED
#define NO_KDF
#define WOLFSSL_NO_SHAKE128
#define WOLFSSL_NO_SHAKE256

/* Everything else off. */
#define NO_ASN
#define NO_CERTS
#define NO_CODING
#define NO_RSA
#define NO_DH
#define NO_DSA
#define NO_DES3
#define NO_AES
#define NO_AES_CBC
#define NO_RC4
#define NO_PSK
#define NO_SESSION_CACHE
#define NO_OLD_TLS
#define NO_SIG_WRAPPER
#define NO_WOLFSSL_MEMORY
#define WOLFSSL_NO_PEM

#endif
