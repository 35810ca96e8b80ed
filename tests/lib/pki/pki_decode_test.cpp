#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/digits.h"
#include "lib/pki/decode.h"
#include "lib/pki/ossl.h"
#include "lib/pki/pkcs8.h"
#include "tests/lib/pki/pki_files.h"

namespace fstore {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

const PkiFiles& files() {
    return PkiFiles::get();
}

// Answers one password, and counts how often it is asked for.
class Asked {
public:
    explicit Asked(const char* password = "secret") : password_(std::string_view(password)) {}

    std::vector<PkiPart> decode(const SecretBytes& bytes) {
        return decodePki(bytes, [this]() -> const SecretText& {
            ++times_;
            return password_;
        });
    }
    std::vector<PkiPart> decodeFile(const std::string& name) { return decode(files().bytes(name)); }
    int times() const { return times_; }

private:
    SecretText password_;
    int times_ = 0;
};

std::vector<PkiPart> decodeText(const std::string& text) {
    return Asked().decode(bytesOf(text));
}

// "certificate 0a1b2c3d", or "malformed: <message>" for a part that failed.
std::string say(const PkiPart& part) {
    if (const auto* const failure = std::get_if<Failure>(&part.content)) {
        return std::string(nameOf(failure->exitCode())) + ": " + failure->what();
    }
    if (const auto* const skipped = std::get_if<Skipped>(&part.content)) {
        return "skipped: " + skipped->reason;
    }
    const PkiObject& object = std::get<PkiObject>(part.content);
    constexpr const char* kNames[] = {"unknown", "certificate", "crl", "key", "request"};
    return std::string(kNames[static_cast<int>(object.kind)]) + " " +
           toHex(object.sha256).substr(0, 8);
}

std::vector<std::string> say(const std::vector<PkiPart>& parts) {
    std::vector<std::string> said;
    for (const PkiPart& part : parts) {
        said.push_back(say(part));
    }
    return said;
}

std::string objectSaid(Kind kind, const char* derFile) {
    return say(PkiPart{0, "", readPkiObject(kind, files().bytes(derFile))});
}
std::string root() {
    return objectSaid(Kind::kCertificate, "root.der");
}
std::string leaf() {
    return objectSaid(Kind::kCertificate, "leaf.der");
}
std::string crl() {
    return objectSaid(Kind::kCrl, "crl.der");
}
std::string request() {
    return objectSaid(Kind::kRequest, "request.der");
}
std::string rsa() {
    return objectSaid(Kind::kKey, "rsa.key.der");
}
std::string p256() {
    return objectSaid(Kind::kKey, "p256.key.der");
}

TEST(DecodePkiTest, TellsEveryFormByItsContent) {
    const struct {
        const char* file;
        std::string object;
        int asked;
    } rows[] = {{"leaf.der", leaf(), 0},
                {"leaf.pem", leaf(), 0},
                {"crl.der", crl(), 0},
                {"crl.pem", crl(), 0},
                {"request.der", request(), 0},
                {"request.pem", request(), 0},
                {"rsa.key", rsa(), 0},
                {"rsa.key.der", rsa(), 0},
                {"rsa.old.pem", rsa(), 0},
                {"rsa.old.der", rsa(), 0},
                {"p256.old.pem", p256(), 0},
                {"p256.old.der", p256(), 0},
                {"rsa.encrypted.pem", rsa(), 1},
                {"rsa.encrypted.der", rsa(), 1},
                {"rsa.encrypted.old.pem", rsa(), 1},
                {"p256.encrypted.scrypt.pem", p256(), 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        Asked asked;
        EXPECT_THAT(say(asked.decodeFile(row.file)), ElementsAre(row.object));
        EXPECT_EQ(row.asked, asked.times());
    }
}

TEST(DecodePkiTest, KeepsTheBytesOfTheFile) {
    for (const char* const name : {"leaf", "crl", "request"}) {
        const std::string file = name;
        const auto parts = Asked().decodeFile(file + ".pem");
        EXPECT_EQ(files().bytes(file + ".der"), std::get<PkiObject>(parts.at(0).content).der);
    }
}

TEST(DecodePkiTest, OpensPkcs12OfEveryMake) {
    const struct {
        const char* file;
        bool asks;
    } rows[] = {{"modern.p12", true},
                {"old.p12", true},
                {"macless.p12", true},
                {"empty.p12", false},
                {"unsealed.p12", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        Asked asked;
        const auto parts = asked.decodeFile(row.file);
        EXPECT_THAT(say(parts), testing::UnorderedElementsAre(leaf(), root(), p256()));
        EXPECT_EQ(row.asks, asked.times() > 0);
        for (const PkiPart& part : parts) {
            EXPECT_EQ(say(part) == root() ? "" : "Café Server", part.label);
        }
    }
}

TEST(DecodePkiTest, TakesTheNameFromTrustSettingsAndCountsTheOthers) {
    const auto parts = Asked().decodeFile("leaf.trusted.pem");
    EXPECT_THAT(say(parts), ElementsAre(leaf(), StartsWith("skipped: the trust settings of this "
                                                           "certificate are left out: 1 trusted")));
    EXPECT_EQ("my alias", parts.at(0).label);
}

TEST(DecodePkiTest, WrongPasswordIsSaid) {
    for (const char* const file :
         {"rsa.encrypted.pem", "rsa.encrypted.der", "rsa.encrypted.old.pem",
          "p256.encrypted.scrypt.pem", "modern.p12", "old.p12"}) {
        EXPECT_THAT(say(Asked("wrong").decodeFile(file)),
                    ElementsAre(StartsWith("wrong-password: wrong password for this")))
            << file;
    }
}

TEST(DecodePkiTest, FailureOfThePasswordSourceIsThePartsOwn) {
    const SecretBytes bytes = bytesOf(files().text("root.pem") + files().text("rsa.encrypted.pem"));
    const auto parts =
        decodePki(bytes, []() -> const SecretText& { throw Failure(kUsage, "nobody is there"); });
    EXPECT_THAT(say(parts), ElementsAre(root(), "usage: nobody is there"));
}

TEST(DecodePkiTest, PemMayHoldManyAndTextBetween) {
    const std::string text = "Bag Attributes\r\n" + files().text("leaf.pem") +
                             "some words\n-----BEGINNING-----\n" + files().text("crl.pem") +
                             files().text("rsa.key") + "\n\n" + files().text("request.pem") +
                             files().text("root.pem") + "the end without a line feed";
    EXPECT_THAT(say(decodeText(text)), ElementsAre(leaf(), crl(), rsa(), request(), root()));
}

// The text with each line feed replaced by `end`, and `front` in front of each line.
std::string withLines(const std::string& text, const std::string& front, const std::string& end) {
    std::string changed = front;
    for (const char c : text.substr(0, text.size() - 1)) {
        changed += c == '\n' ? end + front : std::string(1, c);
    }
    return changed + end;
}

std::string with(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(DecodePkiTest, BlocksAreFoundHoweverTheyAreMarked) {
    const std::string pem = files().text("leaf.pem");
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"byte order mark", "\xEF\xBB\xBF" + pem},
        {"byte order mark within", "\n\xEF\xBB\xBF" + pem},
        {"blanks in front", "  \t" + pem},
        {"no-break space in front", "\xC2\xA0" + pem},
        {"blanks behind the beginning", with(pem, begin, begin + " \t ")},
        {"blanks behind the end", with(pem, end, end + " \t ")},
        {"carriage returns behind the end", with(pem, end, end + "\r\r")},
        {"no-break space behind both", with(pem, "E-----", "E-----\xC2\xA0")},
        {"blanks within the dashes",
         with(pem, "-----BEGIN CERTIFICATE-----", "-- ---  BEGIN  CERTIFICATE - ----")},
        {"four dashes", with(pem, "-----", "----")},
        {"two dashes", with(pem, "-----", "--")},
        {"one dash", with(pem, "-----", "-")},
        {"no dashes", with(pem, "-----", "")},
        {"six dashes", with(pem, "-----", "------")},
        {"dashes of a word processor", with(pem, "-----", "\xE2\x80\x94\xE2\x80\x93-")},
        {"small letters",
         with(with(pem, begin, "-----begin certificate-----"), end, "-----end certificate-----")},
        {"text in front of the beginning", "tls.crt: " + pem},
        {"text behind the beginning's dashes", with(pem, begin + "\n", begin + "\nsome words\n\n")},
        {"words that are digits, too", with(pem, begin + "\n", begin + "\nMEMO\n\n")},
        {"header", with(pem, begin + "\n", begin + "\nComment: first\n\n")},
        {"indented", withLines(pem, "    ", "\n")},
        {"quoted", withLines(pem, "> ", "\n")},
        {"quoted twice", withLines(withLines(pem, "> ", "\n"), "> ", "\n")},
        {"commented out", withLines(pem, "# ", "\r\n")},
        {"in a message that adds a dash", with(withLines(pem, "", "\n"), "-----", "- -----")},
        {"carriage return and line feed", withLines(pem, "", "\r\n")},
        {"carriage return alone", withLines(pem, "", "\r")},
        {"empty lines between", withLines(pem, "", "\n\n")},
        {"one line", with(with(pem, begin + "\n", begin), "\n" + end, end)},
        {"one line throughout", withLines(pem, "", "")},
        {"blanks for line feeds", withLines(pem, "", " ")},
        {"no line feed at the end", pem.substr(0, pem.size() - 1)},
        {"beginning with a wrong letter", with(pem, "BEGIN", "BEG1N")},
        {"words after a NUL", with(pem, "E-----", std::string("E-----\0words", 12))},
        {"no end", pem.substr(0, pem.find("-----END"))},
        {"end of another type", with(pem, end, "-----END X509 CRL-----")},
        {"no padding", with(pem, "=", "")},
        {"unknown type", with(pem, "CERTIFICATE", "SOMETHING")},
        {"no type", with(pem, " CERTIFICATE", "")},
    };
    for (const auto& row : rows) {
        EXPECT_THAT(say(decodeText(row.text)), ElementsAre(leaf())) << row.name;
        EXPECT_THAT(say(decodeText(files().text("crl.pem") + row.text + files().text("root.pem"))),
                    ElementsAre(crl(), leaf(), root()))
            << row.name;
    }
}

TEST(DecodePkiTest, EncryptedKeysAreFoundHoweverTheyAreMarked) {
    const std::string pem = files().text("rsa.encrypted.old.pem");
    for (const std::string& text :
         {"\xEF\xBB\xBF" + pem, withLines(pem, "  ", "\r\n"), withLines(pem, "> ", "\n"),
          withLines(pem, "", "\r"), with(pem, "-----", "----"), with(pem, "Proc-", "Proc\n-"),
          withLines(pem, "", "\n\n"), withLines(pem, "", "\xC2\xA0\n"),
          with(pem, "Proc-", "some words\n\nProc-")}) {
        EXPECT_THAT(say(decodeText(text)), ElementsAre(rsa()));
    }
}

TEST(DecodePkiTest, EveryBeginningIsAnObjectOrAMessageWithItsLine) {
    const std::string pem = files().text("leaf.pem");
    const struct {
        std::string text;
        const char* said;
    } rows[] = {
        {"-----BEGIN CERTIFICATE-----\n", "malformed: the PEM block has no end"},
        {"-----BEGIN CERTIFICATE", "malformed: the PEM block has no end"},
        {"BEGIN CERTIFICATE\n", "malformed: the PEM block has no end"},
        {"-- BEGIN\n", "malformed: the PEM block has no end"},
        {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n",
         "malformed: the PEM block is damaged"},
        {"-----BEGIN-----\nMAA=\n-----END-----\n",
         "malformed: a PEM block without a type cannot be imported"},
        {"----- BEGIN everything -----\nMAA=\n-----END-----\n",
         "malformed: a PEM block of type EVERYTHING cannot be imported"},
        {"-----END CERTIFICATE-----\n", "malformed: the PEM block has no beginning"},
        {pem.substr(pem.find('\n') + 9), "malformed: the PEM block has no beginning"},
    };
    for (const auto& row : rows) {
        const auto parts = decodeText(files().text("root.pem") + row.text);
        EXPECT_THAT(say(parts), ElementsAre(root(), row.said)) << row.text;
        EXPECT_LT(parts[0].line, parts.back().line);
        EXPECT_THAT(say(decodeText(row.text + "\n" + files().text("root.pem"))),
                    ElementsAre(row.said, root()))
            << row.text;
    }
}

TEST(DecodePkiTest, WordsAreNoMarks) {
    const std::string words =
        "subject: to BEGIN with\nBEGINNING -----BEGINNING-----\n-----WEEKEND CERTIFICATE-----\n"
        "# BEGIN MANAGED BLOCK\n- begin of a list\n---- END of it ----\nBEGIN:VCARD\n\xE2\x80";
    EXPECT_THAT(say(decodeText(words + files().text("root.pem") + words)), ElementsAre(root()));
}

TEST(DecodePkiTest, ParametersOfAKeyAreSkippedWithAWord) {
    const auto parts = Asked().decodeFile("p256.parameters.pem");
    EXPECT_THAT(say(parts), ElementsAre(HasSubstr("skipped: the key that follows"), p256()));
    EXPECT_EQ(1u, parts[0].line);
    const std::string alone = files().text("p256.parameters.pem").substr(0, 70);
    EXPECT_THAT(say(decodeText(alone.substr(0, alone.find("-----BEGIN EC PRIVATE")))),
                ElementsAre(HasSubstr("type EC PARAMETERS cannot be imported")));
}

std::string pemOf(const char* type, const std::string& der) {
    const ossl::Bio out(BIO_new(BIO_s_mem()));
    (void)PEM_write_bio(out.get(), type, "", reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<long>(der.size()));
    char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return {text, static_cast<std::size_t>(size)};
}

TEST(DecodePkiTest, WhatFollowsAnObjectIsNamed) {
    const std::string der = files().text("leaf.der");
    const auto inBlock = decodeText(pemOf("CERTIFICATE", der + "more"));
    EXPECT_THAT(say(inBlock),
                ElementsAre(leaf(), "malformed: 4 bytes that follow the object are left out"));
    EXPECT_EQ(1u, inBlock[1].line);
    EXPECT_THAT(say(decodeText(der + "\n")),
                ElementsAre(leaf(), "malformed: 1 bytes that follow the object are left out"));
    EXPECT_THAT(say(decodeText(der + files().text("root.pem"))), ElementsAre(leaf(), root()));
}

TEST(DecodePkiTest, BlockOfPkcs12IsOpened) {
    EXPECT_THAT(say(decodeText(pemOf("PKCS12", files().text("modern.p12")))),
                testing::UnorderedElementsAre(leaf(), root(), p256()));
    EXPECT_THAT(say(Asked("wrong").decode(bytesOf(pemOf("PKCS12", files().text("modern.p12"))))),
                ElementsAre(StartsWith("wrong-password: ")));
}

// Anything slower than in proportion to the size would not come to an end.
TEST(DecodePkiTest, MarksInPlentyTakeNoLongerThanTheirSize) {
    const auto repeated = [](const std::string& text) {
        std::string all;
        while (all.size() < (2 << 20)) {
            all += text;
        }
        return all;
    };
    for (const std::string& text : {repeated("BEGIN "), repeated("- "), repeated("--BEGINX"),
                                    repeated("END"), "-----BEGIN CERTIFICATE-----" + repeated("\n"),
                                    repeated("x") + "-----BEGIN CRL-----\n"}) {
        EXPECT_THAT(decodeText(text), SizeIs(1));
    }
}

TEST(DecodePkiTest, EachBlockIsToldByItsLine) {
    const std::string leafText = files().text("leaf.pem");
    const auto leafLines = std::count(leafText.begin(), leafText.end(), '\n');
    for (const char* const end : {"\n", "\r\n", "\r"}) {
        const auto parts =
            decodeText(withLines("\n\n" + leafText + "\n" + files().text("root.pem"), "", end));
        ASSERT_THAT(parts, SizeIs(2));
        EXPECT_EQ(3u, parts[0].line);
        EXPECT_EQ(4u + leafLines, parts[1].line);
    }
}

TEST(DecodePkiTest, DamagedBlockDoesNotHideTheOthers) {
    std::string damaged = files().text("leaf.pem");
    damaged[damaged.find('\n') + 200] = '!';
    std::string changed = files().text("leaf.pem");
    changed.replace(changed.find('\n') + 1, 4, "AAAA");
    const std::string noEnd = files().text("leaf.pem").substr(0, 300) + "\n";
    EXPECT_THAT(say(decodeText(files().text("root.pem") + damaged + files().text("crl.pem"))),
                ElementsAre(root(), "malformed: the PEM block is damaged", crl()));
    EXPECT_THAT(say(decodeText(changed + files().text("root.pem"))),
                ElementsAre("malformed: not a certificate, or a damaged one", root()));
    EXPECT_THAT(say(decodeText(noEnd + files().text("root.pem") + noEnd)),
                ElementsAre("malformed: the PEM block has no end", root(),
                            "malformed: the PEM block has no end"));
}

TEST(DecodePkiTest, BlockOfAnotherTypeIsNamed) {
    const std::string text = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    EXPECT_THAT(say(decodeText(text)),
                ElementsAre("malformed: a PEM block of type PUBLIC KEY cannot be imported"));
}

TEST(DecodePkiTest, StrangeFilesAreToldApart) {
    const std::string der = files().text("leaf.der");
    EXPECT_THAT(say(decodeText("")), ElementsAre("malformed: the file is empty"));
    EXPECT_THAT(say(decodeText("hello")),
                ElementsAre("malformed: the file is neither PEM nor DER"));
    EXPECT_THAT(say(decodeText(der.substr(0, 100))), ElementsAre(HasSubstr("is truncated to")));
    EXPECT_THAT(say(decodeText("0\x01xyz")), ElementsAre(HasSubstr("2 bytes follow the DER")));
    EXPECT_THAT(say(decodeText("\xFF\xFE-")), ElementsAre(HasSubstr("UTF-16")));
    EXPECT_THAT(say(decodeText(std::string("\x30\x03\x02\x01\x05", 5))),
                ElementsAre(HasSubstr("DER, but not a certificate")));
    EXPECT_THAT(say(decodeText("\x30\x84\xff\xff\xff\xff")),
                ElementsAre(HasSubstr("is truncated to")));
    EXPECT_THAT(say(decodeText("\x30\x89\xff\xff\xff\xff\xff\xff\xff\xff\xff")),
                ElementsAre("malformed: the file is neither PEM nor DER"));
}

TEST(DecodePkiTest, CutOffAnywhereIsAFailureAndNoCrash) {
    for (const char* const file : {"modern.p12", "leaf.der", "crl.der", "rsa.encrypted.der"}) {
        const SecretBytes whole = files().bytes(file);
        for (std::size_t size = 0; size < whole.size(); size += 1 + whole.size() / 60) {
            const auto parts = Asked().decode(SecretBytes(whole.data(), whole.data() + size));
            ASSERT_THAT(parts, SizeIs(1));
            EXPECT_THAT(say(parts[0]), StartsWith("malformed: ")) << file << " " << size;
        }
    }
}

TEST(DecodePkiTest, ElementsInElementsAreRefused) {
    std::string deep;
    for (int i = 0; i < 30'000; ++i) {  // each is longer than what is in it
        const std::size_t size = deep.size();
        std::string head = "\x30";
        if (size < 0x80) {
            head += static_cast<char>(size);
        } else {
            head += '\x83';
            head += static_cast<char>(size >> 16);
            head += static_cast<char>(size >> 8);
            head += static_cast<char>(size);
        }
        deep = head + deep;
    }
    EXPECT_THAT(say(decodeText(deep)), ElementsAre(StartsWith("malformed: ")));
}

TEST(DecodePkiTest, TooLargeFileIsNotLookedAt) {
    EXPECT_THAT(say(Asked().decode(SecretBytes(kMostInput + 1, 'x'))),
                ElementsAre(StartsWith("invalid: the file is larger than")));
}

// An encrypted key that demands this many rounds; nothing can decrypt it.
SecretBytes encryptedWith(int rounds) {
    const ossl::EncryptedKey encrypted(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* bytes = nullptr;
    X509_SIG_getm(encrypted.get(), &algorithm, &bytes);
    unsigned char salt[8] = {};
    X509_ALGOR* const wanted = PKCS5_pbe2_set(EVP_aes_128_cbc(), rounds, salt, sizeof salt);
    (void)X509_ALGOR_copy(algorithm, wanted);
    X509_ALGOR_free(wanted);
    (void)ASN1_OCTET_STRING_set(bytes, salt, sizeof salt);
    return ossl::encoded<i2d_X509_SIG>(encrypted.get());
}

TEST(DecodePkiTest, EndlessWorkForAPasswordIsRefused) {
    EXPECT_THAT(say(Asked().decode(encryptedWith(1000))),
                ElementsAre(StartsWith("wrong-password")));
    EXPECT_THAT(say(Asked().decode(encryptedWith(2'000'000'000))),
                ElementsAre(HasSubstr("takes more work than")));
}

TEST(DecodePkiTest, WorkForPasswordsIsBoundedForTheWholeFile) {
    std::string text;
    const SecretBytes key = encryptedWith(400'000);
    for (int i = 0; i < 30; ++i) {
        std::vector<unsigned char> base64(key.size() * 2);
        const int size = EVP_EncodeBlock(base64.data(), key.data(), static_cast<int>(key.size()));
        text += "-----BEGIN ENCRYPTED PRIVATE KEY-----\n";
        for (int at = 0; at < size; at += 64) {
            text.append(reinterpret_cast<const char*>(base64.data()) + at,
                        static_cast<std::size_t>(std::min(64, size - at)));
            text += '\n';
        }
        text += "-----END ENCRYPTED PRIVATE KEY-----\n";
    }
    const auto said = say(decodeText(text));
    ASSERT_THAT(said, SizeIs(30));
    EXPECT_THAT(said.front(), StartsWith("wrong-password"));
    EXPECT_THAT(said.back(), HasSubstr("takes more work than"));
}

std::string der(unsigned char tag, const std::string& content) {
    std::string head(1, static_cast<char>(tag));
    if (content.size() < 0x80) {
        return head + static_cast<char>(content.size()) + content;
    }
    for (const std::size_t byte :
         {0x83UL, content.size() >> 16, content.size() >> 8, content.size()}) {
        head += static_cast<char>(byte & 0xFF);
    }
    return head + content;
}

std::string number(std::size_t bits) {
    return der(0x02,
               (bits % 8 == 0 ? std::string(1, '\0') : "") + std::string((bits + 7) / 8, '\x7B'));
}

// Keys of DSA, whose public key OpenSSL computes from what is given here.
std::string dsaInPkcs8(std::size_t bits) {
    const std::string dsa("\x06\x07\x2A\x86\x48\xCE\x38\x04\x01");
    const std::string parameters = der(0x30, number(bits) + number(bits) + number(64));
    return der(0x30, number(1) + der(0x30, dsa + parameters) + der(0x04, number(bits)));
}
std::string dsaAlone(std::size_t bits) {
    std::string numbers = der(0x02, std::string(1, '\0'));
    for (int i = 0; i < 5; ++i) {
        numbers += number(bits);
    }
    return der(0x30, numbers);
}

TEST(DecodePkiTest, NumbersThatAreTooLongToWorkWithAreRefusedAtOnce) {
    const auto say = [](const std::string& key) {
        return fstore::say(Asked().decode(bytesOf(key)));
    };
    EXPECT_THAT(say(dsaAlone(kMostKeyBits)), ElementsAre(StartsWith("key ")));
    for (const std::string& key :
         {dsaInPkcs8(1 << 20), dsaAlone(1 << 20), dsaAlone(kMostKeyBits + 8)}) {
        EXPECT_THAT(say(key), ElementsAre(HasSubstr("bits, and 16384 is the limit")));
    }
}

// A number in a string that is written in pieces, and one whose length has zeros in front.
TEST(DecodePkiTest, LongNumbersAreFoundInBerToo) {
    const std::size_t bits = 200'000;
    const std::string dsa("\x06\x07\x2A\x86\x48\xCE\x38\x04\x01");
    const std::string parameters = der(0x30, number(64) + number(64) + number(64));
    const std::string algorithm = der(0x30, dsa + parameters);
    const std::string key = number(bits);
    const std::string pieces = der(0x24, der(0x04, key.substr(0, 7)) + der(0x04, key.substr(7)));
    std::string zeros("\x02\x86\0\0\0", 5);
    zeros += key.substr(2);
    for (const std::string& secret : {pieces, der(0x04, zeros)}) {
        const std::string whole = number(1) + algorithm + secret;
        for (const std::string& ber : {der(0x30, whole), "\x30\x80" + whole + std::string(2, '\0'),
                                       "\x30\x80" + whole + std::string(3, '\0')}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_THAT(say(Asked().decode(bytesOf(ber))), ElementsAre(StartsWith("malformed")));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        }
    }
}

TEST(DecodePkiTest, LengthOfAScryptThatOpensslRefusesIsSaid) {
    // PBES2 with scrypt, N=2^17, r=8, p=1.
    const std::string scrypt =
        der(0x30, std::string("\x06\x09\x2B\x06\x01\x04\x01\xDA\x47\x04\x0B") +
                      der(0x30, der(0x04, "saltsalt") + der(0x02, std::string("\x02\0\0", 3)) +
                                    der(0x02, "\x08") + der(0x02, "\x01")));
    const std::string aes = der(0x30, std::string("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x01\x02") +
                                          der(0x04, std::string(16, 'i')));
    const std::string algorithm =
        der(0x30,
            std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x05\x0D") + der(0x30, scrypt + aes));
    const std::string key = der(0x30, algorithm + der(0x04, std::string(32, 'k')));
    EXPECT_THAT(say(Asked().decode(bytesOf(key))), ElementsAre(HasSubstr("128 MiB of memory")));
}

TEST(DecodePkiTest, LeavesNoErrorOfOpensslBehind) {
    ERR_clear_error();
    for (const char* const file :
         {"leaf.pem", "modern.p12", "rsa.encrypted.old.pem", "rsa.old.der"}) {
        (void)Asked("wrong").decodeFile(file);
        (void)Asked().decodeFile(file);
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

}  // namespace
}  // namespace fstore
