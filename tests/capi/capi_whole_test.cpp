// Finding, objects, and what is done with a whole database, through the C functions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capi/filestore.h"
#include "tests/capi/support.h"
#include "tests/support/temp_dir.h"

namespace capi_test {
namespace {

using support::TempDir;
using support::writeFile;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::StrEq;

const std::string kPassword = "correct horse";
const std::string kOther = "battery staple";

// A self-signed certificate of an EC key, "CN=capi", and that key.
const std::string kPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBdjCCARugAwIBAgIUeATEjy8p6Ljqgyqqekl1oFCTQWYwCgYIKoZIzj0EAwIw\n"
    "DzENMAsGA1UEAwwEY2FwaTAgFw0yNjExMjIwNzUyMTNaGA8yMTI2MTAyOTA3NTIx\n"
    "M1owDzENMAsGA1UEAwwEY2FwaTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABOr6\n"
    "biwGNm0AVj5EA/lGGkdWEnfwJn+pCh9XDPt7j3NgkGqlseBMB3wGG+FOhdHip0kA\n"
    "ab62zSY9E6Qa2dXvvySjUzBRMB0GA1UdDgQWBBSTEp7X1rM9C9aml8+SY+svAwk3\n"
    "mzAfBgNVHSMEGDAWgBSTEp7X1rM9C9aml8+SY+svAwk3mzAPBgNVHRMBAf8EBTAD\n"
    "AQH/MAoGCCqGSM49BAMCA0kAMEYCIQDfGqsWeiai7oc29uui58422fc0fIQoZsRX\n"
    "HIEYAh5gswIhAONFiMf9R7lc3GGXwLQRdAr0dF20UtxPkDMPIyMABaBs\n"
    "-----END CERTIFICATE-----\n"
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgi22Mzp2wb+M1sT8D\n"
    "qzn+Gzu1zbp3urBHkNEfxoCJdzShRANCAATq+m4sBjZtAFY+RAP5RhpHVhJ38CZ/\n"
    "qQofVwz7e49zYJBqpbHgTAd8BhvhToXR4qdJAGm+ts0mPROkGtnV778k\n"
    "-----END PRIVATE KEY-----\n";

// What the callbacks heard; stops after so many steps.
struct Heard {
    filestore_callbacks callbacks() {
        filestore_callbacks own = FILESTORE_CALLBACKS_INIT;
        own.user = this;
        own.progress = [](void* user, const char* work, std::uint64_t, std::uint64_t) {
            auto* const heard = static_cast<Heard*>(user);
            ++heard->steps;
            heard->what = work;
        };
        own.cancelled = [](void* user) {
            const auto* const heard = static_cast<Heard*>(user);
            return heard->steps >= heard->stopAfter ? 1 : 0;
        };
        own.warn = [](void* user, const char* text) {
            static_cast<Heard*>(user)->texts.emplace_back(text);
        };
        own.note = own.warn;
        return own;
    }

    int steps = 0;
    int stopAfter = 1'000'000;
    std::string what;
    std::vector<std::string> texts;
};

filestore_find_options asking(const filestore_callbacks& callbacks) {
    filestore_find_options options = FILESTORE_FIND_OPTIONS_INIT;
    options.callbacks = &callbacks;
    return options;
}

std::vector<std::string> namesOf(const List& list) {
    std::vector<std::string> names;
    filestore_info info = FILESTORE_INFO_INIT;
    for (std::size_t i = 0; i < filestore_list_count(list.get()); ++i) {
        EXPECT_EQ(FILESTORE_OK, filestore_list_info(list.get(), i, &info));
        names.emplace_back(info.address);
    }
    return names;
}

class CapiWholeTest : public testing::Test {
protected:
    List find(const filestore_find_options* options, filestore_status expected = FILESTORE_OK) {
        filestore_list* list = nullptr;
        EXPECT_EQ(expected, filestore_find(db_.get(), options, &list, &error_)) << error_.message;
        return List(list);
    }

    List import(const filestore_import_options* options = nullptr) {
        filestore_list* list = nullptr;
        must(
            filestore_import(db_.get(), kPem.data(), kPem.size(), options, &list, nullptr, &error_),
            error_);
        return List(list);
    }

    std::vector<std::string> check(std::uint32_t flags, filestore_status expected) {
        std::vector<std::string> kinds;
        filestore_check_options options = FILESTORE_CHECK_OPTIONS_INIT;
        options.flags = flags;
        options.user = &kinds;
        options.finding = [](void* user, const filestore_finding* finding) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(finding->kind);
        };
        EXPECT_EQ(expected, filestore_check(db_.get(), &options, nullptr, &error_))
            << error_.message;
        return kinds;
    }

    // The call, cancelled after its first step, its second, and so on, until it ends by itself.
    template <class Call>
    void cancelAtEachStep(Call call) {
        Heard heard;
        const filestore_callbacks callbacks = heard.callbacks();
        filestore_status status = FILESTORE_INTERRUPTED;
        for (heard.stopAfter = 1; status == FILESTORE_INTERRUPTED; ++heard.stopAfter) {
            SCOPED_TRACE(heard.stopAfter);
            ASSERT_LT(heard.stopAfter, 1000);
            heard.steps = 0;
            status = call(&callbacks);
        }
        EXPECT_EQ(FILESTORE_OK, status) << error_.message;
        EXPECT_GT(heard.stopAfter, 2) << "it was never cancelled";
    }

    TempDir folder_;
    Db db_ = openWith(folder_.path(), kPassword, FILESTORE_CREATE);
    filestore_error error_ = FILESTORE_ERROR_INIT;
};

TEST_F(CapiWholeTest, FindsWhatAUriStandsFor) {
    put(db_, "keys/a", "a");
    put(db_, "crls/c d", "c");
    const auto meant = [this](const char* uri, std::uint32_t expected) {
        std::uint32_t kind = 0;
        filestore_list* list = nullptr;
        EXPECT_EQ(FILESTORE_OK, filestore_find_uri(db_.get(), uri, &kind, &list, &error_))
            << error_.message;
        EXPECT_EQ(expected, kind);
        return namesOf(List(list));
    };
    EXPECT_THAT(meant("fstore:///keys/a", FILESTORE_URI_RECORD), ElementsAre("keys/a"));
    EXPECT_THAT(meant("fstore:///c%20d", FILESTORE_URI_RECORD), ElementsAre("crls/c d"));
    EXPECT_THAT(meant("fstore:///keys", FILESTORE_URI_FOLDER), ElementsAre("keys/a"));
    EXPECT_THAT(meant("fstore:///", FILESTORE_URI_FOLDER), ElementsAre("crls/c d", "keys/a"));
    const auto refused = [this](const char* uri) {
        filestore_list* list = nullptr;
        const filestore_status status = filestore_find_uri(db_.get(), uri, nullptr, &list, &error_);
        EXPECT_EQ(nullptr, list);
        return status;
    };
    EXPECT_EQ(FILESTORE_MISSING, refused("fstore:///?for=www.example.com"));
    EXPECT_EQ(FILESTORE_MISSING, refused("fstore:///keys/none"));
    EXPECT_EQ(FILESTORE_INVALID, refused("keys/a"));
    EXPECT_EQ(FILESTORE_INVALID, refused(nullptr));
}

TEST_F(CapiWholeTest, FindsAllAndThoseThatMatch) {
    put(db_, "keys/b", "b");
    put(db_, "keys/a", "a");
    put(db_, "crls/c", "c");
    EXPECT_THAT(namesOf(find(nullptr)), ElementsAre("crls/c", "keys/a", "keys/b"));
    filestore_find_options options = FILESTORE_FIND_OPTIONS_INIT;
    options.folder = "keys";
    EXPECT_THAT(namesOf(find(&options)), ElementsAre("keys/a", "keys/b"));
    options.folder = "nowhere";
    EXPECT_EQ(nullptr, find(&options, FILESTORE_MISSING));
    options = FILESTORE_FIND_OPTIONS_INIT;
    options.expires_within = "soon";
    EXPECT_EQ(nullptr, find(&options, FILESTORE_USAGE));
}

// Whether a Database of the handle is open already makes no difference.
TEST_F(CapiWholeTest, LooksAtEncryptedPartsOnlyIfThatIsAskedFor) {
    put(db_, "keys/a", "abc");
    filestore_find_options options = FILESTORE_FIND_OPTIONS_INIT;
    options.sha256 = "ba7816bf";
    EXPECT_THAT(namesOf(find(&options)), IsEmpty());
    options.flags = FILESTORE_FIND_SECRETS;
    EXPECT_THAT(namesOf(find(&options)), ElementsAre("keys/a"));
    filestore_lock(db_.get());
    EXPECT_EQ(nullptr, find(&options, FILESTORE_NOT_OPEN));
}

// By the callbacks of the handle, where it is given none of its own.
TEST_F(CapiWholeTest, ASearchCanBeCancelled) {
    put(db_, "keys/a", "a");
    put(db_, "keys/b", "b");
    int asked = 0, stopAt = 1;
    std::pair<int&, int&> state(asked, stopAt);
    filestore_callbacks callbacks = FILESTORE_CALLBACKS_INIT;
    callbacks.user = &state;
    callbacks.cancelled = [](void* user) {
        auto& [count, stop] = *static_cast<std::pair<int&, int&>*>(user);
        return ++count == stop ? 1 : 0;
    };
    filestore_open_options options = FILESTORE_OPEN_OPTIONS_INIT;
    options.callbacks = &callbacks;
    filestore_db* opened = nullptr;
    must(filestore_open(folder_.path().c_str(), &options, &opened, &error_), error_);
    const Db db(opened);
    filestore_list* list = nullptr;
    for (; stopAt <= 2; ++stopAt) {
        asked = 0;
        EXPECT_EQ(FILESTORE_INTERRUPTED, filestore_find(db.get(), nullptr, &list, &error_));
        EXPECT_EQ(nullptr, list);
        EXPECT_EQ(stopAt, asked);
    }
    asked = 0;
    must(filestore_find(db.get(), nullptr, &list, &error_), error_);
    EXPECT_THAT(namesOf(List(list)), ElementsAre("keys/a", "keys/b"));
    EXPECT_EQ(2, asked);
}

TEST_F(CapiWholeTest, ASearchAsksItsOwnCallbacks) {
    put(db_, "keys/a", "a");
    Heard heard;
    heard.stopAfter = 0;
    const filestore_callbacks callbacks = heard.callbacks();
    const filestore_find_options options = asking(callbacks);
    EXPECT_EQ(nullptr, find(&options, FILESTORE_INTERRUPTED));
    heard.steps = 0;
    heard.stopAfter = 2;
    EXPECT_THAT(namesOf(find(&options)), ElementsAre("keys/a"));
    EXPECT_EQ(1, heard.steps);
    EXPECT_EQ("Reading", heard.what);
}

TEST_F(CapiWholeTest, OptionsOfASearchFromBeforeItTookCallbacksHaveNone) {
    put(db_, "keys/a", "a");
    Heard heard;
    heard.stopAfter = 0;
    const filestore_callbacks callbacks = heard.callbacks();
    filestore_find_options options = asking(callbacks);  // what was behind those of such a program
    options.size = offsetof(filestore_find_options, callbacks);
    EXPECT_THAT(namesOf(find(&options)), ElementsAre("keys/a"));
}

TEST_F(CapiWholeTest, ReportsWhatItCouldNotLookAt) {
    put(db_, "keys/a", "abc");
    writeFile(folder_ / "db/keys/bad.dsc", "no descriptor");
    const List list = find(nullptr, FILESTORE_FOUND);
    ASSERT_EQ(1u, filestore_list_problem_count(list.get()));
    filestore_problem problem = FILESTORE_PROBLEM_INIT;
    ASSERT_EQ(FILESTORE_OK, filestore_list_problem(list.get(), 0, &problem));
    EXPECT_EQ(static_cast<std::uint32_t>(FILESTORE_DAMAGED), problem.kind);
    EXPECT_THAT(problem.path, StrEq("keys/bad"));
    EXPECT_THAT(problem.message, HasSubstr("keys/bad"));
    EXPECT_EQ(FILESTORE_NOT_FOUND, filestore_list_problem(list.get(), 1, &problem));
}

TEST_F(CapiWholeTest, ImportsAndExports) {
    const List list = import();
    filestore_info info = FILESTORE_INFO_INIT;
    ASSERT_EQ(2u, filestore_list_count(list.get()));
    ASSERT_EQ(FILESTORE_OK, filestore_list_info(list.get(), 0, &info));
    EXPECT_THAT(info.address, StartsWith("keys/"));
    EXPECT_EQ(static_cast<std::uint32_t>(FILESTORE_ADDED), info.outcome);
    ASSERT_EQ(FILESTORE_OK, filestore_list_info(list.get(), 1, &info));
    EXPECT_THAT(info.address, StartsWith("certificates/local/"));
    EXPECT_THAT(info.subject, StrEq("CN=capi"));
    const std::string certificate = info.address;

    void* bytes = nullptr;
    std::size_t size = 0;
    must(filestore_export(db_.get(), certificate.c_str(), nullptr, &bytes, &size, nullptr, &error_),
         error_);
    const Block block(bytes);
    const std::string pem(static_cast<const char*>(bytes), size);
    EXPECT_THAT(kPem, HasSubstr(pem));

    EXPECT_EQ(static_cast<std::uint32_t>(FILESTORE_PRESENT), [&] {
        (void)filestore_list_info(import().get(), 0, &info);
        return info.outcome;
    }());
}

TEST_F(CapiWholeTest, ExportsAKeyOnlyWithAPasswordOrInPlainForm) {
    const List list = import();
    filestore_info info = FILESTORE_INFO_INIT;
    ASSERT_EQ(FILESTORE_OK, filestore_list_info(list.get(), 0, &info));
    void* bytes = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(FILESTORE_USAGE,
              filestore_export(db_.get(), info.address, nullptr, &bytes, &size, nullptr, nullptr));
    filestore_export_options options = FILESTORE_EXPORT_OPTIONS_INIT;
    const filestore_key password = passwordOf(kOther);
    options.password = &password;
    must(filestore_export(db_.get(), info.address, &options, &bytes, &size, nullptr, &error_),
         error_);
    Block block(bytes);
    EXPECT_THAT(static_cast<const char*>(bytes), StartsWith("-----BEGIN ENCRYPTED PRIVATE KEY"));
    options = FILESTORE_EXPORT_OPTIONS_INIT;
    options.flags = FILESTORE_EXPORT_PLAIN;
    must(filestore_export(db_.get(), info.address, &options, &bytes, &size, nullptr, &error_),
         error_);
    block.reset(bytes);
    EXPECT_THAT(static_cast<const char*>(bytes), StartsWith("-----BEGIN PRIVATE KEY"));
}

TEST_F(CapiWholeTest, AnImportKnowsWhatIsThereEncrypted) {
    filestore_import_options options = FILESTORE_IMPORT_OPTIONS_INIT;
    options.flags = FILESTORE_IMPORT_ENCRYPT;
    (void)import(&options);
    const std::string certificate = kPem.substr(0, kPem.find("-----BEGIN PRIVATE KEY"));
    const auto outcome = [&] {
        filestore_list* list = nullptr;
        must(filestore_import(db_.get(), certificate.data(), certificate.size(), nullptr, &list,
                              nullptr, &error_),
             error_);
        const List owned(list);
        filestore_info info = FILESTORE_INFO_INIT;
        EXPECT_EQ(FILESTORE_OK, filestore_list_info(list, 0, &info));
        return info.outcome;
    };
    EXPECT_EQ(static_cast<std::uint32_t>(FILESTORE_PRESENT), outcome());
    EXPECT_EQ(2u, namesOf(find(nullptr)).size());
    filestore_lock(db_.get());
    EXPECT_EQ(static_cast<std::uint32_t>(FILESTORE_ADDED), outcome());  // nobody could know
}

TEST_F(CapiWholeTest, RefusesWhatItCannotImport) {
    filestore_list* list = nullptr;
    EXPECT_EQ(FILESTORE_MALFORMED,
              filestore_import(db_.get(), "nothing", 7, nullptr, &list, nullptr, &error_));
    EXPECT_EQ(nullptr, list);
    filestore_import_options options = FILESTORE_IMPORT_OPTIONS_INIT;
    options.name = "a/b";
    EXPECT_EQ(FILESTORE_INVALID, filestore_import(db_.get(), kPem.data(), kPem.size(), &options,
                                                  &list, nullptr, &error_));
}

TEST_F(CapiWholeTest, ChecksAndRepairs) {
    put(db_, "keys/a", "abc");
    EXPECT_THAT(check(FILESTORE_CHECK_DEEP, FILESTORE_OK), IsEmpty());
    writeFile(folder_ / "db/keys/a.dsc.$n$", "unfinished");
    EXPECT_THAT(check(0, FILESTORE_OK), ElementsAre("new-descriptor"));
    EXPECT_THAT(check(FILESTORE_CHECK_REPAIR, FILESTORE_OK), ElementsAre("new-descriptor"));
    EXPECT_THAT(check(0, FILESTORE_OK), IsEmpty());
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "db/keys")) {
        if (entry.path().extension() != ".dsc") {
            writeFile(entry.path().string(), "damaged");
        }
    }
    EXPECT_THAT(check(FILESTORE_CHECK_DEEP, FILESTORE_FOUND), Contains("damaged"));
}

TEST_F(CapiWholeTest, ChangesThePasswordAndOtherHandlesNotice) {
    put(db_, "keys/a", "abc");
    const Db other = openWith(folder_.path(), kPassword);
    EXPECT_EQ("abc", bodyOf(get(other, "keys/a")));
    const filestore_key fresh = passwordOf(kOther);
    Heard heard;
    const filestore_callbacks callbacks = heard.callbacks();
    must(filestore_change_password(db_.get(), &fresh, 0, kCost, &callbacks, &error_), error_);
    EXPECT_GT(heard.steps, 0);
    EXPECT_EQ("Verifying", heard.what);
    EXPECT_EQ("abc", bodyOf(get(db_, "keys/a")));

    filestore_record* record = nullptr;
    EXPECT_EQ(FILESTORE_NOT_OPEN, filestore_get(other.get(), "keys/a", 0, &record, &error_));
    EXPECT_THAT(error_.message, HasSubstr("was changed"));
    EXPECT_THAT(error_.message, HasSubstr("unlock it again"));
    const filestore_key old = passwordOf(kPassword);
    EXPECT_EQ(FILESTORE_WRONG_PASSWORD, filestore_unlock(other.get(), &old, nullptr, nullptr));
    unlock(other, kOther);
    EXPECT_EQ("abc", bodyOf(get(other, "keys/a")));
}

// Each change within the same tick of the file system's clock as the reads around it.
TEST_F(CapiWholeTest, AChangeOfThePasswordIsNoticedAtOnce) {
    put(db_, "keys/a", "abc");
    const Db other = openWith(folder_.path(), kPassword);
    for (int i = 0; i < 10; ++i) {
        const std::string& next = i % 2 == 0 ? kOther : kPassword;
        const filestore_key fresh = passwordOf(next);
        must(filestore_change_password(db_.get(), &fresh, 0, kCost, nullptr, &error_), error_);
        EXPECT_EQ(FILESTORE_NOT_OPEN, statusOfGet(other, "keys/a"));
        unlock(other, next);
        EXPECT_EQ("abc", bodyOf(get(other, "keys/a")));
    }
}

TEST_F(CapiWholeTest, ACancelledChangeLeavesTheOldPassword) {
    for (int i = 0; i < 5; ++i) {
        put(db_, "keys/" + std::to_string(i), "abc");
    }
    const filestore_key fresh = passwordOf(kOther);
    Heard heard;
    const filestore_callbacks callbacks = heard.callbacks();
    for (heard.stopAfter = 1; heard.stopAfter < 12; heard.stopAfter += 3) {
        heard.steps = 0;
        EXPECT_EQ(FILESTORE_INTERRUPTED,
                  filestore_change_password(db_.get(), &fresh, 0, kCost, &callbacks, &error_));
        EXPECT_EQ("abc", bodyOf(get(db_, "keys/3")));
        EXPECT_FALSE(std::filesystem::exists(folder_ / "new_db"));
        EXPECT_EQ("abc", bodyOf(get(openWith(folder_.path(), kPassword), "keys/4")));
        EXPECT_THAT(check(FILESTORE_CHECK_DEEP, FILESTORE_OK), IsEmpty());
    }
}

// From the first step to the last, until one ends by itself. Each is made by whoever is in.
TEST_F(CapiWholeTest, AChangeCancelledAtAnyStepLeavesOneOfThePasswords) {
    put(db_, "keys/a", "abc");
    put(db_, "keys/b", "abc");
    std::string now = kPassword, next = kOther;
    Heard heard;
    const filestore_callbacks callbacks = heard.callbacks();
    int changedAllTheSame = 0;
    filestore_status status = FILESTORE_INTERRUPTED;
    for (heard.stopAfter = 1; status == FILESTORE_INTERRUPTED; ++heard.stopAfter) {
        SCOPED_TRACE(heard.stopAfter);
        ASSERT_LT(heard.stopAfter, 1000);
        heard.steps = 0;
        const Db changing = openWith(folder_.path(), now);
        const filestore_key fresh = passwordOf(next);
        status = filestore_change_password(changing.get(), &fresh, 0, kCost, &callbacks, &error_);
        if (status == FILESTORE_OK || heard.what == "Verifying") {
            changedAllTheSame += status == FILESTORE_OK ? 0 : 1;
            std::swap(now, next);
        }
        const Db after = openWith(folder_.path(), now);
        EXPECT_EQ("abc", bodyOf(get(after, "keys/a")));
        EXPECT_EQ("abc", bodyOf(get(after, "keys/b")));
        const filestore_key other = passwordOf(next);
        EXPECT_EQ(FILESTORE_WRONG_PASSWORD,
                  filestore_unlock(after.get(), &other, nullptr, nullptr));
        unlock(db_, now);
        EXPECT_THAT(check(FILESTORE_CHECK_DEEP, FILESTORE_OK), IsEmpty());
    }
    EXPECT_EQ(FILESTORE_OK, status) << error_.message;
    EXPECT_GT(changedAllTheSame, 0);
}

TEST_F(CapiWholeTest, ABackupCancelledAtAnyStepLeavesNoFile) {
    put(db_, "keys/a", std::string(2 << 20, 'a'));
    const auto before = support::tree(folder_.path());
    cancelAtEachStep([&](const filestore_callbacks* callbacks) {
        EXPECT_EQ(before, support::tree(folder_.path()));
        return filestore_backup(db_.get(), (folder_ / "all").c_str(), 0, callbacks, &error_);
    });
    EXPECT_TRUE(std::filesystem::exists(folder_ / "all"));
}

TEST_F(CapiWholeTest, ARestoreCancelledAtAnyStepChangesNothing) {
    put(db_, "keys/a", std::string(2 << 20, 'a'));
    const TempDir outside;
    const std::string file = outside / "all";
    must(filestore_backup(db_.get(), file.c_str(), 0, nullptr, &error_), error_);
    put(db_, "keys/b", "later");
    const auto before = support::tree(folder_.path());
    cancelAtEachStep([&](const filestore_callbacks* callbacks) {
        EXPECT_EQ(before, support::tree(folder_.path()));
        return filestore_restore(db_.get(), file.c_str(), FILESTORE_REPLACE, callbacks, &error_);
    });
    unlock(db_, kPassword);
    EXPECT_EQ(FILESTORE_MISSING, statusOfGet(db_, "keys/b"));
}

TEST_F(CapiWholeTest, AnImportCancelledAtAnyStepHasWholeRecords) {
    cancelAtEachStep([&](const filestore_callbacks* callbacks) {
        EXPECT_THAT(check(FILESTORE_CHECK_DEEP, FILESTORE_OK), IsEmpty());
        return filestore_import(db_.get(), kPem.data(), kPem.size(), nullptr, nullptr, callbacks,
                                &error_);
    });
    EXPECT_EQ(2u, namesOf(find(nullptr)).size());
}

TEST_F(CapiWholeTest, NeedsTheKeyToChangeThePassword) {
    filestore_lock(db_.get());
    filestore_key fresh = FILESTORE_KEY_INIT;
    fresh.fill = [](void*, char*, std::size_t, std::size_t*) -> int {
        ADD_FAILURE() << "asked for the new password";
        return 1;
    };
    EXPECT_EQ(FILESTORE_NOT_OPEN,
              filestore_change_password(db_.get(), &fresh, 0, kCost, nullptr, &error_));
}

TEST_F(CapiWholeTest, BacksUpAndRestores) {
    put(db_, "keys/a", "abc");
    const std::string file = folder_ / "backup.tar";
    must(filestore_backup(db_.get(), file.c_str(), 0, nullptr, &error_), error_);
    EXPECT_EQ(FILESTORE_INVALID, filestore_backup(db_.get(), file.c_str(), 0, nullptr, &error_));
    must(filestore_backup(db_.get(), file.c_str(), FILESTORE_REPLACE, nullptr, &error_), error_);
    put(db_, "keys/b", "later");
    EXPECT_EQ(FILESTORE_INVALID, filestore_restore(db_.get(), file.c_str(), 0, nullptr, &error_));
    Heard heard;
    const filestore_callbacks callbacks = heard.callbacks();
    must(filestore_restore(db_.get(), file.c_str(), FILESTORE_REPLACE, &callbacks, &error_),
         error_);
    EXPECT_THAT(heard.texts, Contains(HasSubstr("kept the previous database")));
    EXPECT_EQ(0, filestore_is_unlocked(db_.get()));
    unlock(db_, kPassword);
    EXPECT_EQ("abc", bodyOf(get(db_, "keys/a")));
    EXPECT_EQ(FILESTORE_MISSING, statusOfGet(db_, "keys/b"));
}

TEST_F(CapiWholeTest, AFileNamedAsAStreamIsAFile) {
    const support::WorkingDir inside(folder_.path());
    must(filestore_backup(db_.get(), "-", 0, nullptr, &error_), error_);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "-"));
}

TEST_F(CapiWholeTest, AHandleForReadingRefusesWhatChanges) {
    const Db db = openWith(folder_.path(), kPassword, FILESTORE_READ_ONLY);
    const filestore_key fresh = passwordOf(kOther);
    EXPECT_EQ(FILESTORE_INVALID,
              filestore_change_password(db.get(), &fresh, 0, kCost, nullptr, nullptr));
    EXPECT_EQ(FILESTORE_INVALID, filestore_restore(db.get(), "none", 0, nullptr, nullptr));
    EXPECT_EQ(FILESTORE_INVALID, filestore_import(db.get(), kPem.data(), kPem.size(), nullptr,
                                                  nullptr, nullptr, nullptr));
    filestore_check_options options = FILESTORE_CHECK_OPTIONS_INIT;
    options.flags = FILESTORE_CHECK_REPAIR;
    EXPECT_EQ(FILESTORE_INVALID, filestore_check(db.get(), &options, nullptr, nullptr));
}

}  // namespace
}  // namespace capi_test
