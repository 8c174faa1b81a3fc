/* A precomputed table for one P-256 public key, and verification with it (p256_key_table.c).
 * The answers are those of wc_ecc_verify_hash_ex for the same key, digest, r and s. */
#ifndef MOXARY_WOLFCRYPT_P256_KEY_TABLE_H
#define MOXARY_WOLFCRYPT_P256_KEY_TABLE_H

#include <stddef.h>

#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/types.h>
#include <wolfssl/wolfcrypt/wolfmath.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one table (about 18 KiB with 32-bit words, 20 KiB with 64-bit ones). */
size_t moxary_p256_table_size(void);

/* Fills `table` (moxary_p256_table_size() bytes) for the affine point (x, y), which must be on
 * the curve. Returns 0 on success. */
int moxary_p256_table_make(const mp_int* x, const mp_int* y, void* table);

/* sp_ecc_verify_256 with the public point (pX, pY, pZ) multiplied through its table: 0 on
 * success with *res set to 1 (valid) or 0. r and s must already be in [1, n-1]. */
int moxary_p256_verify_with_table(const byte* hash, word32 hashLen, const mp_int* pX,
                                  const mp_int* pY, const mp_int* pZ, const mp_int* r,
                                  const mp_int* s, const void* table, int* res);

#ifdef __cplusplus
}
#endif

#endif
