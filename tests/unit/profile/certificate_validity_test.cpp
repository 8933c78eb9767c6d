#include "profile/certificate_validity.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <clocale>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono;

template <auto release>
struct TRelease {
    template <typename T>
    void operator()(T* object) const {
        release(object);
    }
};

// A self-signed certificate with exactly these names and times ("YYYYMMDDHHMMSSZ"); an EC key
// keeps it quick.
std::string certificatePem(const std::string& commonName, const char* notBefore, const char* notAfter) {
    static const std::unique_ptr<EVP_PKEY, TRelease<EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, TRelease<X509_free>> certificate(X509_new());
    X509* cert = certificate.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), notBefore) ||
        !ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), notAfter)) {
        throw std::runtime_error("bad test time");
    }
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velmor Tëst"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key.get());
    X509_sign(cert, key.get(), EVP_sha256());
    const std::unique_ptr<BIO, TRelease<BIO_free>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// The end of a generated profile: CA, certificate and key blocks, the template's CR LF around them.
std::string profileAround(const std::string& certBlock, const std::string& caBlock = "") {
    return "client\r\nremote gw1.velmor.test 1194\r\n<ca>\r\n" + caBlock + "\r\n</ca>\r\n<cert>\r\n" + certBlock +
           "\r\n</cert>\r\n<key>\r\n-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\r\n</key>";
}

const std::string march2027 = certificatePem("velmor-client-7", "20261215120000Z", "20270309120000Z");
const std::string april2027 = certificatePem("velmor-client-8", "20261215120000Z", "20270401120000Z");
constexpr sys_seconds march2027End = sys_days{2027y / March / 9} + 12h;

TCertificateValidity eightyFourDaysTo(sys_seconds end) {
    TCertificateValidity validity;
    validity.notBefore = end - days{84};
    validity.notAfter = end;
    return validity;
}

TEST(ClientCertificateValidity, ReadsTheFirstCertificateInsideTheCertBlock) {
    struct TCase {
        const char* what;
        std::string profile;
    };
    const std::array cases{
        TCase{"as downloaded, LF inside", profileAround(march2027)},
        TCase{"CR LF inside, as after renewal", profileAround(withCrLf(march2027))},
        TCase{"two certificates: the first counts", profileAround(march2027 + april2027)},
        TCase{"another certificate in <ca> before it", profileAround(march2027, april2027)},
        TCase{"a second <cert> block after it", profileAround(march2027) + "\n<cert>\n" + april2027 + "</cert>\n"},
    };
    for (const auto& [what, profile] : cases) {
        const auto validity = clientCertificateValidity(profile);
        ASSERT_TRUE(validity.has_value()) << what;
        EXPECT_EQ(validity->notBefore, sys_days{2026y / December / 15} + 12h) << what;
        EXPECT_EQ(validity->notAfter, march2027End) << what;
        EXPECT_EQ(validity->subject, "CN=velmor-client-7,O=Velmor Tëst") << what;
        EXPECT_EQ(validity->issuer, "CN=velmor-client-7,O=Velmor Tëst") << what;
    }
}

TEST(ClientCertificateValidity, FindsNothingWithoutACertificateThatOpenSslReads) {
    const std::string damaged = [] {
        std::string pem = march2027;
        pem.replace(pem.find('\n') + 10, 8, "########");
        return pem;
    }();
    const std::array<std::pair<const char*, std::string>, 7> cases{{
        {"empty text", ""},
        {"no <cert> block", "client\r\n<ca>\r\n" + march2027 + "</ca>\r\n"},
        {"<cert> without </cert>", "<cert>\r\n" + march2027},
        {"</cert> only before <cert>", "</cert>" + march2027 + "<cert>"},
        {"empty block", profileAround("")},
        {"boundaries joined, as a download without a certificate gives",
         profileAround("-----BEGIN CERTIFICATE----------END CERTIFICATE-----")},
        {"damaged base64", profileAround(damaged)},
    }};
    for (const auto& [what, profile] : cases) {
        EXPECT_FALSE(clientCertificateValidity(profile).has_value()) << what;
    }
}

TEST(ClientCertificateValidity, CountsDaysLeftWithABegunDayInFull) {
    const TCertificateValidity validity = eightyFourDaysTo(march2027End);
    struct TCase {
        sys_seconds now;
        long long daysLeft;
        bool expired;
    };
    const std::array cases{
        TCase{march2027End - days{84}, 84, false},
        TCase{march2027End - days{84} + 5s, 84, false},  // just fetched
        TCase{march2027End - days{3}, 3, false},
        TCase{march2027End - days{2} - 1s, 3, false},
        TCase{march2027End - 1s, 1, false},
        TCase{march2027End, 0, true},
        TCase{march2027End + days{400}, 0, true},
        TCase{march2027End - days{200}, 200, false},  // before it was valid: only the end counts
    };
    for (const auto& [now, expectedDays, expired] : cases) {
        EXPECT_EQ(daysLeft(validity, now), expectedDays) << utcDateTimeText(now);
        EXPECT_EQ(isExpired(validity, now), expired) << utcDateTimeText(now);
    }
}

TEST(ClientCertificateValidity, CountsDaysUntilItBeginsWithABegunDayInFull) {
    const TCertificateValidity validity = eightyFourDaysTo(march2027End);
    const sys_seconds begin = validity.notBefore;
    struct TCase {
        sys_seconds now;
        long long daysUntilValid;
        bool notValidYet;
    };
    const std::array cases{
        TCase{begin - days{30}, 30, true}, TCase{begin - days{29} - 1s, 30, true},
        TCase{begin - 1s, 1, true},        TCase{begin, 0, false},  // valid from its notBefore second on
        TCase{begin + days{3}, 0, false},  TCase{march2027End + days{1}, 0, false},  // expired, not "not valid yet"
    };
    for (const auto& [now, expectedDays, notValidYet] : cases) {
        EXPECT_EQ(daysUntilValid(validity, now), expectedDays) << utcDateTimeText(now);
        EXPECT_EQ(isNotValidYet(validity, now), notValidYet) << utcDateTimeText(now);
    }
    // However far ahead it begins, it is not about to expire.
    EXPECT_FALSE(expiresWithin(validity, begin - days{30}, 14));
}

TEST(ClientCertificateValidity, ExpiresWithinComparesTheExactTimeLeft) {
    const TCertificateValidity validity = eightyFourDaysTo(march2027End);
    struct TCase {
        sys_seconds now;
        long long days;
        bool within;
    };
    const std::array cases{
        TCase{march2027End - days{14}, 14, true},
        TCase{march2027End - days{14} - 1s, 14, false},
        TCase{march2027End - days{3}, 14, true},
        TCase{march2027End + days{1}, 14, true},  // expired already
        TCase{march2027End - days{84}, 14, false},
        TCase{march2027End - 1s, 0, false},
        TCase{march2027End, 0, true},
    };
    for (const auto& [now, withinDays, within] : cases) {
        EXPECT_EQ(expiresWithin(validity, now, withinDays), within) << utcDateTimeText(now) << " " << withinDays;
    }
}

TEST(ClientCertificateValidity, TheLastDayOfYear9999DoesNotOverflow) {
    const auto validity =
        clientCertificateValidity(profileAround(certificatePem("forever", "20261215120000Z", "99991231235959Z")));
    ASSERT_TRUE(validity.has_value());
    EXPECT_EQ(utcDateTimeText(validity->notAfter), "9999-12-31 23:59:59 UTC");
    const sys_seconds now = sys_days{2027y / January / 1};
    EXPECT_EQ(daysLeft(*validity, now), (sys_days{9999y / December / 31} - sys_days{2027y / January / 1}).count() + 1);
    EXPECT_FALSE(expiresWithin(*validity, now, 36500));
    EXPECT_TRUE(expiresWithin(*validity, now, 1'000'000'000));
}

// The window's line has the short words, days first; its tooltip and show have the sentence.
TEST(ValidityText, SaysHowLongTheCertificateLasts) {
    const TCertificateValidity validity = eightyFourDaysTo(march2027End);
    const auto date = [](sys_seconds moment) { return "<" + utcDateTimeText(moment) + ">"; };
    struct TCase {
        std::optional<TCertificateValidity> validity;
        sys_seconds now;
        const char* text;
        const char* shortText;
    };
    const std::array cases{
        TCase{validity, march2027End - days{84} + 1s,
              "Certificate valid until <2027-03-09 12:00:00 UTC> (84 days left)",
              "84 days (until <2027-03-09 12:00:00 UTC>)"},
        TCase{validity, march2027End - 1h, "Certificate valid until <2027-03-09 12:00:00 UTC> (1 day left)",
              "1 day (until <2027-03-09 12:00:00 UTC>)"},
        TCase{validity, march2027End, "Certificate expired on <2027-03-09 12:00:00 UTC>",
              "Expired on <2027-03-09 12:00:00 UTC>"},
        TCase{validity, march2027End - days{114},
              "Certificate not valid before <2026-12-15 12:00:00 UTC> (in 30 days)",
              "From <2026-12-15 12:00:00 UTC> (in 30 days)"},
        TCase{validity, march2027End - days{84} - 1s,
              "Certificate not valid before <2026-12-15 12:00:00 UTC> (in 1 day)",
              "From <2026-12-15 12:00:00 UTC> (in 1 day)"},
        TCase{std::nullopt, march2027End, "No client certificate found", "No certificate"},
    };
    for (const auto& [certificate, now, text, shortText] : cases) {
        EXPECT_EQ(validityText(certificate, now, date), text);
        EXPECT_EQ(shortValidityText(certificate, now, date), shortText);
    }
}

TEST(UtcDateTimeText, IsTheSameInEveryLocale) {
    const sys_seconds moment = sys_days{2027y / March / 9} + 7h + 5min + 3s;
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        EXPECT_EQ(utcDateTimeText(moment), "2027-03-09 07:05:03 UTC") << locale;
        EXPECT_EQ(utcDateTimeText(sys_days{1999y / December / 31}), "1999-12-31 00:00:00 UTC") << locale;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
