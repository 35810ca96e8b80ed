#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/text.h"
#include "lib/pki/decode.h"
#include "lib/pki/ossl.h"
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
                {"leaf.trusted.pem", leaf(), 0},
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
                {"p256.parameters.pem", p256(), 0},
                {"rsa.sealed.pem", rsa(), 1},
                {"rsa.sealed.der", rsa(), 1},
                {"rsa.sealed.old.pem", rsa(), 1},
                {"p256.sealed.scrypt.pem", p256(), 1}};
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

TEST(DecodePkiTest, TakesTheNameFromTrustSettings) {
    EXPECT_EQ("my alias", Asked().decodeFile("leaf.trusted.pem").at(0).label);
}

TEST(DecodePkiTest, WrongPasswordIsSaid) {
    for (const char* const file : {"rsa.sealed.pem", "rsa.sealed.der", "rsa.sealed.old.pem",
                                   "p256.sealed.scrypt.pem", "modern.p12", "old.p12"}) {
        EXPECT_THAT(say(Asked("wrong").decodeFile(file)),
                    ElementsAre(StartsWith("wrong-password: the password does not open this")))
            << file;
    }
}

TEST(DecodePkiTest, FailureOfThePasswordSourceIsThePartsOwn) {
    const SecretBytes bytes = bytesOf(files().text("root.pem") + files().text("rsa.sealed.pem"));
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

TEST(DecodePkiTest, EachBlockIsToldByItsLine) {
    const auto parts =
        decodeText("\n\n" + files().text("leaf.pem") + "\n" + files().text("root.pem"));
    ASSERT_THAT(parts, SizeIs(2));
    EXPECT_EQ(3u, parts[0].line);
    const std::string leafText = files().text("leaf.pem");
    EXPECT_EQ(4u + std::count(leafText.begin(), leafText.end(), '\n'), parts[1].line);
}

TEST(DecodePkiTest, LinesMayEndInCarriageReturns) {
    std::string text;
    for (const char c : files().text("root.pem")) {
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_THAT(say(decodeText(text)), ElementsAre(root()));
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
                ElementsAre("malformed: this is no certificate, or a damaged one", root()));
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
    EXPECT_THAT(say(decodeText(der.substr(0, 100))), ElementsAre(HasSubstr("cut off")));
    EXPECT_THAT(say(decodeText(der + "\n")), ElementsAre(HasSubstr("1 bytes follow the DER")));
    EXPECT_THAT(say(decodeText(std::string("\x30\x03\x02\x01\x05", 5))),
                ElementsAre(HasSubstr("this is DER, but no certificate")));
    EXPECT_THAT(say(decodeText("\x30\x84\xff\xff\xff\xff")), ElementsAre(HasSubstr("cut off")));
    EXPECT_THAT(say(decodeText("\x30\x89\xff\xff\xff\xff\xff\xff\xff\xff\xff")),
                ElementsAre("malformed: the file is neither PEM nor DER"));
}

TEST(DecodePkiTest, CutOffAnywhereIsAFailureAndNoCrash) {
    for (const char* const file : {"modern.p12", "leaf.der", "crl.der", "rsa.sealed.der"}) {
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
SecretBytes sealedWith(int rounds) {
    const ossl::Sealed sealed(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* bytes = nullptr;
    X509_SIG_getm(sealed.get(), &algorithm, &bytes);
    unsigned char salt[8] = {};
    X509_ALGOR* const wanted = PKCS5_pbe2_set(EVP_aes_128_cbc(), rounds, salt, sizeof salt);
    (void)X509_ALGOR_copy(algorithm, wanted);
    X509_ALGOR_free(wanted);
    (void)ASN1_OCTET_STRING_set(bytes, salt, sizeof salt);
    return ossl::encoded<i2d_X509_SIG>(sealed.get());
}

TEST(DecodePkiTest, EndlessWorkForAPasswordIsRefused) {
    EXPECT_THAT(say(Asked().decode(sealedWith(1000))), ElementsAre(StartsWith("wrong-password")));
    EXPECT_THAT(say(Asked().decode(sealedWith(2'000'000'000))),
                ElementsAre(HasSubstr("more work for its password")));
}

TEST(DecodePkiTest, WorkForPasswordsIsBoundedForTheWholeFile) {
    std::string text;
    const SecretBytes key = sealedWith(400'000);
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
    EXPECT_THAT(said.back(), HasSubstr("more work for its password"));
}

TEST(DecodePkiTest, LeavesNoErrorOfOpensslBehind) {
    ERR_clear_error();
    for (const char* const file : {"leaf.pem", "modern.p12", "rsa.sealed.old.pem", "rsa.old.der"}) {
        (void)Asked("wrong").decodeFile(file);
        (void)Asked().decodeFile(file);
    }
    EXPECT_EQ(0u, ERR_peek_error());
}

}  // namespace
}  // namespace fstore
