// The node's own TLS certificate, made with OpenSSL's libcrypto.
#include "api/tls_files.h"

#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "node/file_io.h"

namespace l1::api {
namespace {

// 825 days × 86,400 seconds = 71,280,000 seconds.
constexpr long kValidSeconds = 825L * 24 * 3600;  // the most Apple's devices accept
constexpr long kBackdateSeconds = 3600;           // a phone whose clock runs a little behind
constexpr std::string_view kName = "l1-node";

// The free function is a template argument, so each unique_ptr deleter is empty and needs no
// stored function pointer.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;

// A SHA-256 digest is 32 bytes, which gives 32 uppercase hex pairs joined by ':' (95 characters).
// An empty string means the digest failed.
std::string fingerprint_of(X509* certificate) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest.data(), &size) != 1) return {};
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// The pair in the folder when it is whole, matching and current.
std::optional<std::string> usable_pair(const std::filesystem::path& certificate_file,
                                       const std::filesystem::path& key_file) {
  // Any file that is missing or unparsable, a key that does not match the certificate, or an
  // expired notAfter leads to nullopt. tls_files then makes a fresh pair. notBefore is not
  // checked.
  Bio certificate_bio(BIO_new_file(certificate_file.c_str(), "r"));
  Bio key_bio(BIO_new_file(key_file.c_str(), "r"));
  if (!certificate_bio || !key_bio) return std::nullopt;
  Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return std::nullopt;
  // X509_cmp_current_time returns -1 for a time in the past and 0 on error, and both reject the
  // pair.
  if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) return std::nullopt;
  return fingerprint_of(certificate.get());
}

// With no config database, values must be literal. The certificate acts as both issuer and
// subject, as a self-signed certificate needs.
bool add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

Certificate self_signed(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  // Version is zero-based, so 2 means X.509 v3, which the extensions below require.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) return nullptr;
  std::array<unsigned char, 16> serial{};
  if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) return nullptr;
  serial[0] &= 0x7f;  // a positive number
  Number number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()))) return nullptr;
  // Validity starts an hour in the past and lasts 825 days from now.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kBackdateSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidSeconds)) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kName.data()),
                                 static_cast<int>(kName.size()), -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(), name) != 1 || X509_set_pubkey(certificate.get(), key) != 1) {
    return nullptr;
  }
  if (!add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1")) {
    return nullptr;
  }
  if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) return nullptr;
  return certificate;
}

// The PEM text a writer puts into a memory BIO; the BIO is wiped when freed.
template <class Write>
std::optional<std::string> pem_text(Write write) {
  // The BIO's memory comes from OpenSSL's secure heap. An empty or failed write gives nullopt.
  Bio bio(BIO_new(BIO_s_secmem()));
  if (!bio || !write(bio.get())) return std::nullopt;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// An existing usable pair is kept, and only its fingerprint is returned. Otherwise a P-256 key and
// a self-signed certificate are made, and `created` is set only on this path.
Result<TlsFiles, std::string> tls_files(const std::filesystem::path& folder) {
  TlsFiles files;
  files.certificate = folder / kTlsCertificateFile;
  files.key = folder / kTlsKeyFile;
  if (auto kept = usable_pair(files.certificate, files.key)) {
    files.fingerprint = std::move(*kept);
    return files;
  }
  const auto failed = [] { return Err{std::string("cannot make the TLS certificate: OpenSSL refused")}; };
  Key key(EVP_EC_gen("P-256"));
  if (!key) return failed();
  Certificate certificate = self_signed(key.get());
  if (!certificate) return failed();
  std::optional<std::string> key_pem = pem_text([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  std::optional<std::string> certificate_pem =
      pem_text([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()) == 1; });
  if (!key_pem || !certificate_pem) return failed();
  // The key first: a certificate without its key is never left behind.
  auto written = node::write_file_durably(files.key, *key_pem, 0600, node::Existing::kReplace);
  // The key PEM is wiped before `written` is checked, so it is wiped whether or not the write
  // succeeded.
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  if (!written) return Err{"cannot write " + files.key.string() + ": " + written.error()};
  written = node::write_file_durably(files.certificate, *certificate_pem, 0644, node::Existing::kReplace);
  if (!written) return Err{"cannot write " + files.certificate.string() + ": " + written.error()};
  // The fingerprint is taken from the in-memory certificate that was just written.
  files.fingerprint = fingerprint_of(certificate.get());
  files.created = true;
  return files;
}

}  // namespace l1::api
