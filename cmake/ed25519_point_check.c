/* Exit 0 when the one argument is 64 hex digits encoding a valid Ed25519 public key: on the curve, in
 * the prime-order subgroup, canonical and not of small order (the check every signature verify applies). */
#include <sodium.h>
#include <string.h>

int main(int argc, char** argv) {
    unsigned char key[crypto_core_ed25519_BYTES];
    size_t len = 0;
    if (argc != 2 || sodium_init() < 0) return 2;
    if (sodium_hex2bin(key, sizeof key, argv[1], strlen(argv[1]), NULL, &len, NULL) != 0 || len != sizeof key)
        return 3;
    return crypto_core_ed25519_is_valid_point(key) == 1 ? 0 : 1;
}
