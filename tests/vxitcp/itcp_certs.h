// Certificates for TLS tests, made at run time with OpenSSL's API into a
// directory of their own: a CA, a server certificate it signs for
// "localhost" and 127.0.0.1, a server certificate for another host name,
// and a second CA that signed nothing. Files are PEM; the directory goes
// with the object.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tlstest {

// Owns a temporary directory and the PEM files written into it. Copying is deleted because the
// destructor removes those files, so two owners would remove them twice.
class Certs {
public:
    // Stays empty when mkdtemp fails; every path then stays empty too, so ok() is false and the
    // destructor removes nothing.
    std::string dir;
    std::string caCert, otherCaCert;     // PEM files of the two CAs
    std::string serverCert, serverKey;   // "localhost", 127.0.0.1
    std::string otherCert, otherKey;     // "other.example"

    Certs() {
        char tmpl[] = "/tmp/vxtls-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        EVP_PKEY* caKey = key();
        X509* ca = cert(caKey, "test CA", nullptr, nullptr, true, nullptr);
        EVP_PKEY* otherCaKey = key();
        X509* otherCa = cert(otherCaKey, "unused CA", nullptr, nullptr, true, nullptr);
        EVP_PKEY* sKey = key();
        // Both server certificates are signed with the test CA's key, so each chains to ca.pem and
        // only their subject alternative names tell them apart; the unused CA signs nothing.
        X509* s = cert(sKey, "localhost", ca, caKey, false, "DNS:localhost,IP:127.0.0.1");
        EVP_PKEY* oKey = key();
        X509* o = cert(oKey, "other.example", ca, caKey, false, "DNS:other.example");
        caCert = write(ca, "ca.pem");
        otherCaCert = write(otherCa, "other-ca.pem");
        serverCert = write(s, "server.pem");
        serverKey = write(sKey, "server.key");
        otherCert = write(o, "other.pem");
        otherKey = write(oKey, "other.key");
        // Once the files are written, the in-memory keys and certificates are no longer needed;
        // only the files outlive the constructor.
        for (X509* x : {ca, otherCa, s, o}) X509_free(x);
        for (EVP_PKEY* k : {caKey, otherCaKey, sKey, oKey}) EVP_PKEY_free(k);
    }
    ~Certs() {
        // The files go first because rmdir removes only an empty directory.
        for (const std::string* f : {&caCert, &otherCaCert, &serverCert, &serverKey, &otherCert, &otherKey})
            if (!f->empty()) unlink(f->c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
    Certs(const Certs&) = delete;
    Certs& operator=(const Certs&) = delete;

    // Each empty path here marks a failed mkdtemp, fopen or PEM write.
    bool ok() const { return !caCert.empty() && !serverKey.empty() && !otherKey.empty() && !otherCaCert.empty(); }

private:
    // Makes a P-256 EC key. Returns nullptr if creating the context, initialising keygen, choosing
    // the curve or generating the key fails.
    static EVP_PKEY* key() {
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY* k = nullptr;
        if (c && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, NID_X9_62_prime256v1) == 1)
            EVP_PKEY_keygen(c, &k);
        EVP_PKEY_CTX_free(c);
        return k;
    }
    // Builds one extension from config text such as "critical,CA:TRUE". The issuer is set in the
    // context because "keyid" reads the issuer's subject key identifier. Text that does not parse
    // adds nothing and raises no error.
    static void ext(X509* x, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (e) {
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    }
    // A null issuer makes the certificate self-signed: its issuer name is its own subject, and k
    // signs it. The serial counter is static, so certificates get 1, 2, 3 and so on across the
    // whole process; the first Certs object's four get 1 to 4.
    static X509* cert(EVP_PKEY* k, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool isCa, const char* san) {
        static long serial = 1;
        X509* x = X509_new();
        // Version value 2 encodes an X.509 v3 certificate, which extensions need.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
        // Valid from one hour ago until one day ahead, so small clock differences do not make a
        // fresh certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, k);
        X509_NAME* n = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : n);
        X509* signer = issuer ? issuer : x;
        if (isCa) {
            ext(x, signer, NID_basic_constraints, "critical,CA:TRUE");
            ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            ext(x, signer, NID_basic_constraints, "CA:FALSE");
            ext(x, signer, NID_ext_key_usage, "serverAuth");
        }
        ext(x, signer, NID_subject_key_identifier, "hash");
        if (issuer) ext(x, signer, NID_authority_key_identifier, "keyid");
        if (san) ext(x, signer, NID_subject_alt_name, san);
        X509_sign(x, issuerKey ? issuerKey : k, EVP_sha256());
        return x;
    }
    // Returns the file's path, or an empty string if the file cannot be opened or the PEM write
    // fails.
    std::string write(X509* x, const char* name) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return std::string();
        bool ok = PEM_write_X509(f, x) == 1;
        fclose(f);
        return ok ? path : std::string();
    }
    std::string write(EVP_PKEY* k, const char* name) {
        std::string path = dir + "/" + name;
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return std::string();
        // Null cipher and passphrase arguments write the key unencrypted.
        bool ok = PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        fclose(f);
        return ok ? path : std::string();
    }
};

}  // namespace tlstest
