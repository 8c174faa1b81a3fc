/* wolfCrypt's single-precision curve code, compiled here instead of as its own file so that a
 * verification can use a precomputed table for a public key that signs many entries (a Den's
 * administrator signs most of its governance events). The table has the library's own form, the
 * one its base point uses (eight points 32 doublings apart and every sum of them, in affine
 * Montgomery form), and the multiplication is the library's own for that table. The library's
 * sources are unchanged; everything below uses its field and point operations. */
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/sp_int.h>

#if SP_WORD_SIZE == 32
#include "wolfcrypt/src/sp_c32.c"
#define MOXARY_SP(name) name##_9
#define MOXARY_SP_WORDS 9
#else
#include "wolfcrypt/src/sp_c64.c"
#define MOXARY_SP(name) name##_5
#define MOXARY_SP_WORDS 5
#endif

#include "p256_key_table.h"

#define MOXARY_TABLE_ENTRIES 256
/* The largest batch converted to affine at once: the 127 sums of the last level. */
#define MOXARY_BATCH 128

size_t moxary_p256_table_size(void)
{
    return sizeof(sp_table_entry_256) * MOXARY_TABLE_ENTRIES;
}

/* Converts n projective points to affine with one inversion (Montgomery's trick: the running
 * products of the z ordinates are inverted once and unwound). Fails if a point is at infinity,
 * which a table of a point of order n never holds. */
static int moxary_batch_to_affine(sp_point_256* pts, int n, sp_digit* prefix, sp_digit* tmp)
{
    const int w2 = 2 * MOXARY_SP_WORDS;
    sp_digit inv[2 * MOXARY_SP_WORDS];
    sp_digit zi[2 * MOXARY_SP_WORDS];
    sp_digit zi2[2 * MOXARY_SP_WORDS];
    int k;

    XMEMCPY(prefix, pts[0].z, sizeof(sp_digit) * MOXARY_SP_WORDS);
    for (k = 1; k < n; k++) {
        MOXARY_SP(sp_256_mont_mul)(prefix + k * w2, prefix + (k - 1) * w2, pts[k].z, p256_mod,
                                   p256_mp_mod);
    }
    if (MOXARY_SP(sp_256_iszero)(prefix + (n - 1) * w2)) {
        return MP_VAL;
    }
    MOXARY_SP(sp_256_mont_inv)(inv, prefix + (n - 1) * w2, tmp);
    for (k = n - 1; k >= 0; k--) {
        if (k > 0) {
            /* 1/z_k = (1 / (z_0..z_k)) * (z_0..z_(k-1)); then drop z_k from the inverse. */
            MOXARY_SP(sp_256_mont_mul)(zi, inv, prefix + (k - 1) * w2, p256_mod, p256_mp_mod);
            MOXARY_SP(sp_256_mont_mul)(inv, inv, pts[k].z, p256_mod, p256_mp_mod);
        }
        else {
            XMEMCPY(zi, inv, sizeof(inv));
        }
        MOXARY_SP(sp_256_mont_sqr)(zi2, zi, p256_mod, p256_mp_mod);
        MOXARY_SP(sp_256_mont_mul)(pts[k].x, pts[k].x, zi2, p256_mod, p256_mp_mod);
        MOXARY_SP(sp_256_mont_mul)(zi2, zi2, zi, p256_mod, p256_mp_mod);
        MOXARY_SP(sp_256_mont_mul)(pts[k].y, pts[k].y, zi2, p256_mod, p256_mp_mod);
        XMEMCPY(pts[k].z, p256_norm_mod, sizeof(p256_norm_mod));
    }
    return MP_OKAY;
}

static void moxary_set_entry(sp_table_entry_256* entry, const sp_point_256* p)
{
    XMEMCPY(entry->x, p->x, sizeof(entry->x));
    XMEMCPY(entry->y, p->y, sizeof(entry->y));
}

static void moxary_get_entry(sp_point_256* p, const sp_table_entry_256* entry)
{
    XMEMCPY(p->x, entry->x, sizeof(entry->x));
    XMEMCPY(p->y, entry->y, sizeof(entry->y));
    XMEMCPY(p->z, p256_norm_mod, sizeof(p256_norm_mod));
    p->infinity = 0;
}

/* The same table as the library's stripe table generator (entry j = the sum of 2^(32 i) * P
 * over the bits i of j), with one inversion per level instead of one per entry. */
int moxary_p256_table_make(const mp_int* x, const mp_int* y, void* out)
{
    sp_table_entry_256* table = (sp_table_entry_256*)out;
    sp_point_256* pts = NULL;
    sp_digit* prefix = NULL;
    sp_point_256 t;
    sp_point_256 s1;
    sp_point_256 s2;
    sp_digit tmp[2 * MOXARY_SP_WORDS * 6];
    int err = MP_OKAY;
    int i;
    int j;
    int n;

    pts = (sp_point_256*)XMALLOC(sizeof(sp_point_256) * MOXARY_BATCH, NULL, DYNAMIC_TYPE_ECC);
    prefix = (sp_digit*)XMALLOC(sizeof(sp_digit) * 2 * MOXARY_SP_WORDS * MOXARY_BATCH, NULL,
                                DYNAMIC_TYPE_ECC);
    if (pts == NULL || prefix == NULL) {
        err = MEMORY_E;
    }
    if (err == MP_OKAY) {
        XMEMSET(&t, 0, sizeof(t));
        sp_256_from_mp(t.x, MOXARY_SP_WORDS, x);
        sp_256_from_mp(t.y, MOXARY_SP_WORDS, y);
        err = MOXARY_SP(sp_256_mod_mul_norm)(t.x, t.x, p256_mod);
    }
    if (err == MP_OKAY) {
        err = MOXARY_SP(sp_256_mod_mul_norm)(t.y, t.y, p256_mod);
    }
    if (err == MP_OKAY) {
        XMEMCPY(t.z, p256_norm_mod, sizeof(p256_norm_mod));
        t.infinity = 0;
        XMEMSET(&table[0], 0, sizeof(sp_table_entry_256));
        moxary_set_entry(&table[1], &t);

        /* table[1 << i] = 2^(32 i) * P */
        for (i = 1; i < 8; i++) {
            MOXARY_SP(sp_256_proj_point_dbl_n)(&t, 32, tmp);
            XMEMCPY(&pts[i - 1], &t, sizeof(t));
        }
        err = moxary_batch_to_affine(pts, 7, prefix, tmp);
    }
    if (err == MP_OKAY) {
        for (i = 1; i < 8; i++) {
            moxary_set_entry(&table[1 << i], &pts[i - 1]);
        }
        /* table[(1 << i) + j] = table[1 << i] + table[j], a level at a time. */
        for (i = 1; i < 8 && err == MP_OKAY; i++) {
            moxary_get_entry(&s1, &table[1 << i]);
            n = 0;
            for (j = (1 << i) + 1; j < (1 << (i + 1)); j++) {
                moxary_get_entry(&s2, &table[j - (1 << i)]);
                MOXARY_SP(sp_256_proj_point_add_qz1)(&pts[n], &s1, &s2, tmp);
                n++;
            }
            err = moxary_batch_to_affine(pts, n, prefix, tmp);
            for (j = 0; j < n && err == MP_OKAY; j++) {
                moxary_set_entry(&table[(1 << i) + 1 + j], &pts[j]);
            }
        }
    }

    XFREE(prefix, NULL, DYNAMIC_TYPE_ECC);
    XFREE(pts, NULL, DYNAMIC_TYPE_ECC);
    return err;
}

size_t moxary_p256_s_inverse_size(void)
{
    return sizeof(sp_digit) * MOXARY_SP_WORDS;
}

/* The form of s the verification works with (s^-1 * R mod order, R the Montgomery radix, as the
 * library computes it) for n values, with one inversion for all (Montgomery's trick). With
 * prefix_k = s_0..s_k * R^-k (Montgomery products) and inv_k = (s_0..s_k)^-1 * R^k:
 * s_k^-1 = inv_k * prefix_(k-1) * R^-1 and inv_(k-1) = inv_k * s_k * R^-1. Each inverse is
 * brought below the order, where the library's inversion leaves it, and then multiplied by R
 * and reduced exactly as the library does: the library's reduction may leave its result above
 * the order, and the prepared value has its very digits. */
int moxary_p256_s_inverses(const byte* s_values, int n, void* out)
{
    const int w = MOXARY_SP_WORDS;
    sp_digit* form = (sp_digit*)out;
    sp_digit* s = NULL;
    sp_digit t[2 * MOXARY_SP_WORDS];
    sp_digit inv[2 * MOXARY_SP_WORDS];
    int err = MP_OKAY;
    int k;

    if (n <= 0) {
        return MP_OKAY;
    }
    s = (sp_digit*)XMALLOC(sizeof(sp_digit) * w * n, NULL, DYNAMIC_TYPE_ECC);
    if (s == NULL) {
        return MEMORY_E;
    }
    for (k = 0; k < n; k++) {
        sp_256_from_bin(s + k * w, w, s_values + 32 * k, 32);
        if (MOXARY_SP(sp_256_iszero)(s + k * w) || MOXARY_SP(sp_256_cmp)(s + k * w, p256_order) >= 0) {
            err = MP_VAL;  /* out of [1, order-1]: the caller checks first */
        }
    }
    if (err == MP_OKAY) {
        /* form[k] holds prefix_k until the way back replaces it. */
        XMEMCPY(form, s, sizeof(sp_digit) * w);
        for (k = 1; k < n; k++) {
            MOXARY_SP(sp_256_mont_mul_order)(t, form + (k - 1) * w, s + k * w);
            XMEMCPY(form + k * w, t, sizeof(sp_digit) * w);
        }
        /* The product below the order, inverted as the library inverts s. */
        XMEMSET(t, 0, sizeof(t));
        XMEMCPY(t, form + (n - 1) * w, sizeof(sp_digit) * w);
        err = MOXARY_SP(sp_256_mod)(inv, t, p256_order);
    }
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_norm)(inv);
        if (MOXARY_SP(sp_256_cmp)(inv, p256_order) >= 0) {
            MOXARY_SP(sp_256_sub)(inv, inv, p256_order);
            MOXARY_SP(sp_256_norm)(inv);
        }
        if (MOXARY_SP(sp_256_iszero)(inv)) {
            err = MP_VAL;  /* a product of values in [1, order-1] never is: the order is prime */
        }
    }
    if (err == MP_OKAY) {
        err = MOXARY_SP(sp_256_mod_inv)(inv, inv, p256_order);
    }
    for (k = n - 1; err == MP_OKAY && k >= 0; k--) {
        if (k > 0) {
            MOXARY_SP(sp_256_mont_mul_order)(t, inv, form + (k - 1) * w);
            MOXARY_SP(sp_256_mont_mul_order)(inv, inv, s + k * w);
        }
        else {
            XMEMCPY(t, inv, sizeof(sp_digit) * w);
        }
        if (MOXARY_SP(sp_256_cmp)(t, p256_order) >= 0) {
            MOXARY_SP(sp_256_sub)(t, t, p256_order);
            MOXARY_SP(sp_256_norm)(t);
        }
        MOXARY_SP(sp_256_mul)(t, t, p256_norm_order);
        err = MOXARY_SP(sp_256_mod)(t, t, p256_order);
        MOXARY_SP(sp_256_norm)(t);
        XMEMCPY(form + k * w, t, sizeof(sp_digit) * w);
    }

    XFREE(s, NULL, DYNAMIC_TYPE_ECC);
    return err;
}

/* s^-1 * R mod order in place, as the library's verification computes it; `s` has room for
 * twice the words of a number. Only s in [1, order-1] has an inverse: the inversion of 0 never
 * ends, so 0 and values of the order and above are refused here, where every s enters. */
static int moxary_s_form(sp_digit* s)
{
    int err;

    if (MOXARY_SP(sp_256_iszero)(s) || MOXARY_SP(sp_256_cmp)(s, p256_order) >= 0) {
        return MP_VAL;
    }
    err = MOXARY_SP(sp_256_mod_inv)(s, s, p256_order);
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_mul)(s, s, p256_norm_order);
        err = MOXARY_SP(sp_256_mod)(s, s, p256_order);
    }
    return err;
}

/* The same for one s, for tests of the batch. */
int moxary_p256_s_inverse_reference(const byte* s_value, void* out)
{
    sp_digit s[2 * MOXARY_SP_WORDS];
    int err;

    sp_256_from_bin(s, MOXARY_SP_WORDS, s_value, 32);
    err = moxary_s_form(s);
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_norm)(s);
        XMEMCPY(out, s, sizeof(sp_digit) * MOXARY_SP_WORDS);
    }
    return err;
}

/* The library's sp_ecc_verify_256 (with its point calculation) as it is built here, except that
 * s may come prepared (its inverse computed with others') and the public point's multiple may
 * come from the point's table. Same steps, same comparisons, same answer. */
int moxary_p256_verify(const byte* hash, word32 hashLen, const mp_int* pX, const mp_int* pY,
                       const mp_int* pZ, const mp_int* rm, const mp_int* sm,
                       const void* s_inverse, const void* table, int* res)
{
    sp_digit u1[18 * MOXARY_SP_WORDS];
    sp_point_256 p1[2];
    sp_digit* u2 = u1 + 2 * MOXARY_SP_WORDS;
    sp_digit* s = u1 + 4 * MOXARY_SP_WORDS;
    sp_digit* tmp = u1 + 6 * MOXARY_SP_WORDS;
    sp_point_256* p2 = p1 + 1;
    sp_digit carry;
    sp_digit c = 0;  /* sp_256_cmp's type */
    int err = MP_OKAY;

    if (hashLen > 32U) {
        hashLen = 32U;
    }
    sp_256_from_bin(u1, MOXARY_SP_WORDS, hash, (int)hashLen);
    sp_256_from_mp(u2, MOXARY_SP_WORDS, rm);
    sp_256_from_mp(p2->x, MOXARY_SP_WORDS, pX);
    sp_256_from_mp(p2->y, MOXARY_SP_WORDS, pY);
    sp_256_from_mp(p2->z, MOXARY_SP_WORDS, pZ);

    /* [e/s]G + [r/s]Q */
    if (s_inverse != NULL) {
        XMEMCPY(s, s_inverse, sizeof(sp_digit) * MOXARY_SP_WORDS);
    }
    else {
        sp_256_from_mp(s, MOXARY_SP_WORDS, sm);
        err = moxary_s_form(s);
    }
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_norm)(s);
        MOXARY_SP(sp_256_mont_mul_order)(u1, u1, s);
        MOXARY_SP(sp_256_mont_mul_order)(u2, u2, s);
        err = MOXARY_SP(sp_256_ecc_mulmod_base)(p1, u1, 0, 0, NULL);
    }
    if ((err == MP_OKAY) && MOXARY_SP(sp_256_iszero)(p1->z)) {
        p1->infinity = 1;
    }
    if (err == MP_OKAY) {
        if (table != NULL) {
            err = MOXARY_SP(sp_256_ecc_mulmod_stripe)(p2, p2, (const sp_table_entry_256*)table, u2,
                                                       0, 0, NULL);
        }
        else {
            err = MOXARY_SP(sp_256_ecc_mulmod)(p2, p2, u2, 0, 0, NULL);
        }
    }
    if ((err == MP_OKAY) && MOXARY_SP(sp_256_iszero)(p2->z)) {
        p2->infinity = 1;
    }
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_add_points)(p1, p2, tmp);
    }

    if (err == MP_OKAY) {
        /* (r + n*order).z'.z' mod prime == (u1.G + u2.Q)->x' */
        sp_256_from_mp(u2, MOXARY_SP_WORDS, rm);
        err = MOXARY_SP(sp_256_mod_mul_norm)(u2, u2, p256_mod);
    }
    if (err == MP_OKAY) {
        MOXARY_SP(sp_256_mont_sqr)(p1->z, p1->z, p256_mod, p256_mp_mod);
        MOXARY_SP(sp_256_mont_mul)(u1, u2, p1->z, p256_mod, p256_mp_mod);
        *res = (int)(MOXARY_SP(sp_256_cmp)(p1->x, u1) == 0);
        if (*res == 0) {
            sp_256_from_mp(u2, MOXARY_SP_WORDS, rm);
            carry = MOXARY_SP(sp_256_add)(u2, u2, p256_order);
            if (carry == 0) {
                MOXARY_SP(sp_256_norm)(u2);
                c = MOXARY_SP(sp_256_cmp)(u2, p256_mod);
            }
        }
        if ((*res == 0) && (c < 0)) {
            err = MOXARY_SP(sp_256_mod_mul_norm)(u2, u2, p256_mod);
            if (err == MP_OKAY) {
                MOXARY_SP(sp_256_mont_mul)(u1, u2, p1->z, p256_mod, p256_mp_mod);
                *res = (MOXARY_SP(sp_256_cmp)(p1->x, u1) == 0);
            }
        }
    }
    return err;
}
