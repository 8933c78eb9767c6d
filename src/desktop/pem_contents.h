#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a certificate or key file of a desktop connection holds, as far as renewal must know
// before it may overwrite the file: its certificates, its private keys (told apart by their
// public halves, so that no key is kept in memory longer than the read) and whether anything
// other than PEM blocks stands in it.
struct TPemContents {
    std::vector<std::string> certificates;  // DER bytes, in file order
    std::vector<std::string> keyPublics;    // the public key of each private key, as DER bytes
    // Text outside the blocks other than blank lines, a block OpenSSL cannot read, or a block
    // of another kind (a CSR, parameters): the file is more than certificates and keys.
    bool otherText = false;
};

// Reads at most a file's worth of text; OpenSSL decodes each block.
TPemContents pemContents(std::string_view text);

// The public key of a certificate given by its DER bytes, as DER bytes; empty when unreadable.
std::string certificatePublicKey(std::string_view certificateDer);

// The public key of the first private key in PEM text, as DER bytes; empty when there is none.
std::string privateKeyPublic(std::string_view pemText);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);
