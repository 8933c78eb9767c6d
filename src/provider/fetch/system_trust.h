#pragma once

struct x509_store_st;

// Adds the system's trust anchors (OpenSSL's default certificate file and directory, or the
// ones SSL_CERT_FILE and SSL_CERT_DIR name) to a store. The certificate file is parsed once per
// program and its certificates shared read-only afterwards: parsing the bundle anew costs more
// than a whole small fetch. The directory is searched lazily, per certificate asked for.
void addSystemTrust(x509_store_st* store);
