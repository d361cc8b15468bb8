#include "tact/hex.hpp"

#include <openssl/evp.h>

namespace orv::tact {

Md5 md5(Bytes b) {
    Md5 out{};
    unsigned int len = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

}  // namespace orv::tact
