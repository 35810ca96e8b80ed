#!/usr/bin/env python3
"""The database as a whole: finding, import and export, check, change of password, backup; and what
callbacks may do meanwhile."""

import datetime
import gc
import os
import pathlib
import shutil
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

import filestore
import support
from python_support import CHEAP, PASSWORD, StoreTest

SERVER = pathlib.Path(__file__).resolve().parents[1] / "fstore/data/server.p12"


class CacheTest(StoreTest):
    MANY = 10_001

    @classmethod
    def fill(cls, database):
        folder = cls._template / "db/certificates/remote"
        for number in range(cls.MANY):
            (folder / f"r{number}.dsc").write_text(
                "00000001 00000101 00000001\n"
                f"00000004 00000103 CN=host{number}.example.com\n")

    def test_index_of_a_folder_that_is_not_ours(self):
        kept = tempfile.TemporaryDirectory(prefix="filestore-caches-")
        self.addCleanup(kept.cleanup)
        caches = pathlib.Path(kept.name)
        if os.geteuid() == 0:
            os.chown(self.folder, 65534, -1)
        else:
            self.folder.chmod(0o500)
            self.addCleanup(self.folder.chmod, 0o700)
        with filestore.Database(self.folder, caches=caches) as database:
            for _ in range(2):
                self.assertEqual(["r77"], [info.name for info in
                                           database.find(subject="CN=host77.example.com")])
        self.assertEqual(1, len([path for path in caches.rglob("*") if path.suffix == ".index"]),
                         list(caches.rglob("*")))
        self.assertFalse((self.folder / "db.index").exists())

    def test_a_folder_that_is_not_there(self):
        with self.assertRaises(filestore.Missing):
            filestore.Database(self.folder, caches=self.folder / "nowhere")


class FindTest(StoreTest):
    @classmethod
    def fill(cls, database):
        database.import_(SERVER.read_bytes(), password="secret")
        for name in "abc":
            database.put(f"settings/{name}", name.encode(), label=f"label {name}", encrypt=False,
                         attributes={0x8001: 5})

    def test_all_by_name(self):
        listing = self.database.find()
        addresses = [info.address for info in listing]
        self.assertEqual(sorted(addresses), addresses)
        self.assertEqual((6, 6), (len(listing), len(addresses)))
        self.assertEqual(addresses[-1], listing[-1].address)
        self.assertEqual(addresses[1:3], [info.address for info in listing[1:3]])
        self.assertRaises(IndexError, lambda: listing[6])
        self.assertEqual((), listing.problems)

    def test_filters(self):
        def names(**filters):
            return [info.name for info in self.database.find(**filters)]

        self.assertEqual(["a", "b", "c"], names(folder="settings"))
        self.assertEqual(3, len(names(attributes={0x8001: None})))
        self.assertEqual([], names(attributes={0x8001: "6"}))
        self.assertEqual(1, len(names(subject="www.example.com")))
        self.assertEqual(2, len(names(algorithm="EC*", folder="certificates")))
        self.assertEqual(1, len(names(has_key=True)))
        self.assertEqual(1, len(names(has_key=False)))
        self.assertEqual([], names(expired=True))
        self.assertEqual(2, len(names(expires_within="200y")))
        self.assertRaises(filestore.Usage, self.database.find, expires_within="soon")
        self.assertRaises(filestore.Missing, self.database.find, "nowhere")
        self.assertRaises(ValueError, self.database.find, order="size")

    def test_info_of_a_certificate(self):
        (info,) = self.database.find(subject="www.example.com")
        self.assertEqual(filestore.Kind.CERTIFICATE, info.kind)
        self.assertEqual("CN=www.example.com,O=Example", info.subject)
        self.assertEqual(datetime.timezone.utc, info.not_after.tzinfo)
        self.assertGreater(info.not_after.year, 2100)
        self.assertIn("DNS:www.example.com", info.alt_names)

    def test_damage_is_no_silence(self):
        (self.folder / "db/settings/b.dsc").write_text("nonsense\n")
        self.assertRaises(filestore.Damaged, self.database.find, "settings")
        listing = self.database.find("settings", partial=True)
        self.assertEqual(["a", "c"], [info.name for info in listing])
        (problem,) = listing.problems
        self.assertEqual((filestore.ProblemKind.DAMAGED, "settings/b", 59),
                         (problem.kind, problem.path, problem.status))

    def test_an_abandoned_iterator(self):
        iterator = iter(self.database.find())
        first = next(iterator)
        self.database.close()
        gc.collect()
        self.assertNotEqual(first.address, next(iterator).address)
        del iterator
        gc.collect()


class ObjectTest(StoreTest):
    def test_import_and_export(self):
        steps = []
        listing = self.database.import_(
            SERVER.read_bytes(), password=lambda: "secret", label="mine",
            progress=lambda *step: steps.append(step))
        self.assertEqual({filestore.Imported.ADDED}, {info.imported for info in listing})
        self.assertEqual(3, len(listing))
        again = self.database.import_(SERVER.read_bytes(), password="secret")
        self.assertEqual({filestore.Imported.PRESENT}, {info.imported for info in again})
        key = next(info for info in listing if info.kind == filestore.Kind.PRIVATE_KEY)
        with self.database.export(key.address, plain=True) as pem:
            self.assertTrue(bytes(pem).startswith(b"-----BEGIN PRIVATE KEY"))
        with self.database.export(key.address, password="outside") as pem:
            self.assertTrue(bytes(pem).startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY"))
            shutil.rmtree(self.folder / "db")
            with filestore.Database(self.folder, create=True, cost=CHEAP) as fresh:
                fresh.unlock(PASSWORD)
                self.assertRaises(filestore.WrongPassword, fresh.import_, pem, password="other")
                (info,) = fresh.import_(pem, password="outside")
        self.assertEqual(key.key_sha256, info.key_sha256)

    def test_chain(self):
        server = next(info for info in self.database.import_(SERVER.read_bytes(), password="secret")
                      if info.name.startswith("server") and info.not_after)
        with self.database.export(server.address, chain=True) as pem:
            self.assertEqual(2, bytes(pem).count(b"BEGIN CERTIFICATE"))
        with self.database.export(server.address, format="der") as der:
            self.assertEqual(server.sha256, __import__("hashlib").sha256(der.view).hexdigest())

    def test_failures(self):
        self.assertRaises(filestore.Malformed, self.database.import_, b"nothing of the kind")
        self.database.put("settings/a", b"x")
        self.assertRaises(filestore.Invalid, self.database.export, "a")
        self.assertRaises(filestore.Missing, self.database.export, "nothing")

    def test_some_imported_and_some_not(self):
        first = self.database.import_(SERVER.read_bytes(), password="secret")
        root = next(info for info in first if "Root" in info.subject)
        with self.database.export(root.address) as pem:
            mixed = bytes(pem) + b"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
        listing = self.database.import_(mixed)
        self.assertEqual([root.address], [info.address for info in listing])
        (problem,) = listing.problems
        self.assertEqual(filestore.ProblemKind.FAILED, problem.kind)
        self.assertGreater(problem.line, 1)


class WholeTest(StoreTest):
    @classmethod
    def fill(cls, database):
        for number in range(20):
            database.put(f"settings/{number}", b"body %d" % number)

    def opened_by(self, *passwords):
        """Those of the passwords that open the database, and all of it."""
        opened = []
        for password in passwords:
            with filestore.Database(self.folder) as database:
                try:
                    database.unlock(password)
                except filestore.WrongPassword:
                    continue
                self.assertEqual([], [each for each in database.check(deep=True, repair=True)
                                      if each.is_damage])
                opened.append(password)
        return opened

    def test_check(self):
        self.assertEqual([], self.database.check(deep=True))
        (self.folder / "db/settings/deadbeef").write_bytes(b"an orphan")
        (self.folder / "db/settings/7.dsc").write_text("nonsense\n")
        findings = {each.kind: each for each in self.database.check()}
        self.assertEqual({"unnamed-body", "damaged"}, {*findings} & {"unnamed-body", "damaged"})
        self.assertTrue(findings["damaged"].is_damage)

    def test_change_of_password(self):
        steps = []
        self.database.change_password(
            "another", cost=CHEAP, keep_old=True, progress=lambda *step: steps.append(step))
        self.assertGreater(len(steps), 20)
        self.assertEqual({str}, {type(what) for what, _, _ in steps})
        self.assertEqual(["another"], self.opened_by(PASSWORD, "another"))
        with self.database.get("7") as record:
            self.assertEqual(b"body 7", bytes(record.body))
        self.assertEqual(1, len([*self.folder.glob("db-*")]))

    def test_backup_and_restore(self):
        file = self.folder / "backup.tar"
        self.database.backup(file)
        self.assertRaises(filestore.Invalid, self.database.backup, file)
        self.database.backup(str(file), replace=True)
        self.database.remove("settings/7")
        self.assertRaises(filestore.Invalid, self.database.restore, file)
        self.database.restore(file, replace=True)
        self.assertRaises(filestore.NotOpen, self.database.get, "settings/7")
        self.database.unlock(PASSWORD)
        with self.database.get("settings/7") as record:
            self.assertEqual(b"body 7", bytes(record.body))
        file.write_bytes(file.read_bytes()[:-2000])
        self.assertRaises(filestore.Malformed, self.database.restore, file, replace=True)

    def test_cancel(self):
        for after in (0, 1, 15, 25):
            with self.subTest(after):
                steps = []
                with self.open() as database, self.assertRaises(filestore.Interrupted):
                    database.change_password(
                        "another", cost=CHEAP, progress=lambda *step: steps.append(step),
                        cancelled=lambda: len(steps) > after)
                self.assertEqual([PASSWORD], self.opened_by(PASSWORD, "another"))
                self.assertEqual(["db", "db.lock"], sorted(os.listdir(self.folder)))

    def test_cancel_by_an_event(self):
        stop = threading.Event()
        stop.set()
        self.assertRaises(filestore.Interrupted, self.database.check, deep=True,
                          cancelled=stop.is_set)

    def test_a_search_can_be_cancelled(self):
        count = len(self.database.find())
        for after in range(1, count + 1):
            asked = []
            with self.subTest(after):
                with self.assertRaises(filestore.Interrupted):
                    self.database.find(cancelled=lambda: asked.append(1) or len(asked) >= after)
                self.assertGreaterEqual(len(asked), after)
        asked = []
        self.assertEqual(count, len(self.database.find(cancelled=lambda: asked.append(1))))
        self.assertGreaterEqual(len(asked), count)

    def test_a_search_is_cancelled_by_its_own_callback_alone(self):
        """Not by that of a call around it, or of another thread."""
        count = len(self.database.find())
        counts = []
        first = threading.Lock()

        def cancelled():
            if first.acquire(blocking=False):
                counts.append(len(self.database.find()))
                counts.append(len(self.database.find(cancelled=lambda: False)))
                thread = threading.Thread(target=lambda: counts.append(len(self.database.find())))
                thread.start()
                thread.join()
            return True

        self.assertRaises(filestore.Interrupted, self.database.find, cancelled=cancelled)
        self.assertEqual([count] * 3, counts)

    def test_a_search_whose_callback_raises(self):
        def fail():
            raise KeyError("of the callback")

        for place in "here", "in a thread":
            with self.subTest(place), ThreadPoolExecutor(1) as pool:
                with self.assertRaisesRegex(KeyError, "of the callback"):
                    if place == "here":
                        self.database.find(cancelled=fail)
                    else:
                        pool.submit(self.database.find, cancelled=fail).result()
        self.assertGreater(len(self.database.find()), 1)

    def test_a_callback_that_raises(self):
        """The operation ends as if it had been cancelled, and the exception reaches the caller."""
        def fail(*_):
            raise KeyError("of the callback")

        for name, callbacks in (("progress", {"progress": fail}), ("cancelled", {"cancelled": fail}),
                                ("both", {"progress": fail, "cancelled": fail})):
            with self.subTest(name):
                with self.assertRaisesRegex(KeyError, "of the callback"):
                    self.database.check(deep=True, **callbacks)
                with self.assertRaisesRegex(KeyError, "of the callback"):
                    self.database.change_password("another", cost=CHEAP, **callbacks)
                self.assertEqual([PASSWORD], self.opened_by(PASSWORD, "another"))

    def test_an_interrupt_from_the_keyboard(self):
        """^C ends a long call, and the database is that of before."""
        process = self.start(f"""
import os, signal, filestore
database = filestore.Database(".")
database.unlock({PASSWORD!r})
def progress(what, done, total):
    if done == 3:
        os.kill(os.getpid(), signal.SIGINT)
try:
    database.change_password("another", cost={CHEAP}, progress=progress)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    with database.get("7") as record:
        print(bytes(record.body).decode())
""")
        out, err = process.communicate(timeout=120)
        self.assertEqual(("interrupted\nbody 7\n", "", 0), (out, err, process.returncode))
        self.assertEqual([PASSWORD], self.opened_by(PASSWORD, "another"))

    def test_an_interrupt_of_a_search(self):
        """It ends at the next record."""
        process = self.start(f"""
import os, signal, time, filestore
database = filestore.Database(".")
database.unlock({PASSWORD!r})
asked = []
def cancelled():
    asked.append(1)
    if len(asked) == 2:
        os.kill(os.getpid(), signal.SIGINT)
    if len(asked) > 2:
        time.sleep(0.5)  # the main thread hears of it meanwhile
try:
    database.find(cancelled=cancelled)
except KeyboardInterrupt:
    print("interrupted", len(asked) < 10, len(database.find()) >= 10, flush=True)
""")
        out, err = process.communicate(timeout=120)
        self.assertEqual(("interrupted True True\n", "", 0), (out, err, process.returncode))

    def test_from_another_thread(self):
        results = []
        thread = threading.Thread(target=lambda: results.append(self.database.check(deep=True)))
        thread.start()
        thread.join(120)
        self.assertEqual([[]], results)

    def test_while_the_interpreter_ends(self):
        process = self.start(f"""
import atexit, filestore
database = filestore.Database(".")
database.unlock({PASSWORD!r})
atexit.register(lambda: print(database.check(deep=True)))
""")
        out, err = process.communicate(timeout=120)
        self.assertEqual(("[]\n", "", 0), (out, err, process.returncode))


if __name__ == "__main__":
    support.main()
