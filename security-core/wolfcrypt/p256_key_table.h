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

/* Bytes of one prepared s (see below). */
size_t moxary_p256_s_inverse_size(void);

/* Prepares n values of s (32 bytes big-endian each, every one in [1, n-1]) for verification:
 * out (n * moxary_p256_s_inverse_size() bytes) gets each one's inverse in the form the
 * verification uses, the same digits the verification would compute, with one inversion for all.
 * Returns 0 on success. */
int moxary_p256_s_inverses(const byte* s_values, int n, void* out);

/* The same for one s, computed as the verification computes it (for tests). */
int moxary_p256_s_inverse_reference(const byte* s_value, void* out);

/* sp_ecc_verify_256 for the public point (pX, pY, pZ): 0 on success with *res set to 1 (valid)
 * or 0. r and s must already be in [1, n-1]. `s_inverse`, when not NULL, is s prepared by
 * moxary_p256_s_inverses; `table`, when not NULL, is the point's table, through which its
 * multiple is computed. */
int moxary_p256_verify(const byte* hash, word32 hashLen, const mp_int* pX, const mp_int* pY,
                       const mp_int* pZ, const mp_int* r, const mp_int* s,
                       const void* s_inverse, const void* table, int* res);

#ifdef __cplusplus
}
#endif

#endif
