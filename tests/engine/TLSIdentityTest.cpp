/*
 * Tests how TLSIdentity finds, chooses, creates and stores the device's TLS identity in a
 * simulated keystore, and the exact lines it logs. The identity is a private key plus a
 * self-signed certificate whose common name is the device identifier. Through ShareManager's
 * setupTlsIdentity, a first start generates and stores a pair and records its fingerprint in
 * settings, and later starts load that pair back. When several stored pairs exist, the last-used
 * or else the smallest fingerprint wins. If every key is only unusable for now, nothing is
 * regenerated; keyless pairs are purged and replaced; if storing fails, an in-memory identity
 * serves that run. Other tests call TLSIdentity directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "core/trust/Fingerprint.hpp"
#include "engine/SettingsKeys.hpp"
#include "engine/TLSIdentity.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

namespace lumivane {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Call = sim::SimKeystore::Call;
using Outcome = StoredIdentityLoad::Outcome;

// The label identities are stored under; the expected log lines quote it.
const std::string kLabel = "com.lumivane.tls.identity";
// Expected log lines are compared verbatim, so any wording change in TLSIdentity must be mirrored
// in these constants.
const std::string kNoIdentity =
    "TLS: WARNING no local identity available — refusing to listen, advertise, or dial (#178): "
    "mutual TLS is mandatory, so every handshake in EITHER direction would fail. Fix the "
    "keystore state (or relaunch) to rejoin.";
const std::string kGenerating =
    "TLS: no stored identity — generating a new self-signed P-256 identity.";
const std::string kLoaded = "TLS: loaded existing identity from keystore (label=" + kLabel + ").";

// Log lines show only the first eight characters of a fingerprint, followed by an ellipsis.
std::string f8(const std::string& fingerprint) {
  return fingerprint.substr(0, 8);
}

// Parses the DER with OpenSSL and returns the subject common name, or an empty string if parsing
// fails. The text is limited by the 128-byte buffer.
std::string commonNameOf(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return {};
  char buf[128] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  X509_free(cert);
  return buf;
}

class TlsIdentityTest : public ::testing::Test {
 protected:
  sim::SimEventLoop loop;
  sim::SimMachine machine{loop};
  sim::SimKeystore& store = machine.keystore;
  // The engine is built in the member initializers, after machine and store, so construction has
  // finished before each test body runs.
  ShareManager& engine = machine.build();

  // Only what the identity lookups log counts here, not what construction logged.
  TlsIdentityTest() { machine.console.clear(); }

  std::vector<std::string> log() const { return machine.console.messages(); }
  std::optional<std::string> presented() const {
    return testPeer(engine).identity().localLeafFingerprint;
  }
  // Plants a complete key and certificate pair under kLabel, dated earlier than the current
  // simulated time, for tests that need existing or duplicate identities.
  sim::SimKeystore::StoredIdentity stored() {
    return store.insertIdentity(kLabel, "OLD-DEVICE", loop.now() - 86400);
  }
  // Restarting sharing runs the whole lookup again.
  void restart() {
    // Clearing first means log() then holds only the lines of this lookup.
    machine.console.clear();
    testPeer(engine).setupTlsIdentity();
  }
  // A complete stored pair counts as 2: one key and one certificate.
  std::size_t storedItemCount() const {
    return store.keyRefs().size() + store.certificateRefs().size();
  }
};

// The fingerprint recorded under tlsIdentityFingerprint is what later starts use to prefer one
// identity among duplicates.
TEST_F(TlsIdentityTest, FirstStartMakesAnIdentityThatLaterStartsPresentAgain) {
  testPeer(engine).setupTlsIdentity();

  ASSERT_TRUE(testPeer(engine).identity().localIdentity);
  ASSERT_TRUE(presented());
  const std::string fp = *presented();
  EXPECT_EQ(fp,
            Fingerprint::ofCertificate(testPeer(engine).identity().localIdentity->certificateDer));
  EXPECT_FALSE(engine.view().identity.tlsIdentityUnavailable());
  EXPECT_EQ(commonNameOf(testPeer(engine).identity().localIdentity->certificateDer),
            engine.deviceId());
  EXPECT_TRUE(testPeer(engine).identity().localIdentity->key.matchesCertificate(
      testPeer(engine).identity().localIdentity->certificateDer));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       kGenerating,
                       "TLS: generated + stored new identity (CN=" + engine.deviceId() +
                           "); presenting " + f8(fp) + "….",
                   }));
  EXPECT_EQ(store.keyRefs().size(), 1u);
  EXPECT_EQ(store.certificateRefs().size(), 1u);
  EXPECT_EQ(machine.settings.text(SettingsKeys::tlsIdentityFingerprint), fp);

  restart();
  EXPECT_EQ(presented(), fp);
  EXPECT_EQ(log(), std::vector<std::string>{kLoaded});
  // The reload added nothing: the keystore still holds exactly one key and one certificate.
  EXPECT_EQ(storedItemCount(), 2u);
}

// A certificate needs a random serial: without a working source no identity is made or
// stored, and the copy stays off the network rather than present something half-made.
TEST_F(TlsIdentityTest, AFailingRandomSourceMakesNoIdentity) {
  // With the random source failing, no certificate is stored and the unavailable flag is set. Once
  // it works again, a restart generates and presents an identity.
  machine.random.failing = true;
  testPeer(engine).setupTlsIdentity();
  EXPECT_FALSE(testPeer(engine).identity().localIdentity);
  EXPECT_TRUE(engine.view().identity.tlsIdentityUnavailable.get());
  EXPECT_EQ(log(), (std::vector<std::string>{
                       kGenerating,
                       "TLS: FAILED to build self-signed certificate: the random source failed",
                       kNoIdentity,
                   }));
  EXPECT_EQ(store.certificateRefs().size(), 0u);

  machine.random.failing = false;
  restart();
  EXPECT_TRUE(presented());
}

// Two pairs share the label. Each row sets the remembered fingerprint and restarts: a remembered
// fingerprint that matches a stored pair wins. With none remembered, or one matching nothing, the
// smaller fingerprint wins. The log shows the remembered value's first eight characters or "none",
// and settings then holds the chosen fingerprint.
TEST_F(TlsIdentityTest, DuplicatesUnderTheLabelChooseTheLastUsedOrElseTheSmallest) {
  auto a = stored();
  auto b = stored();
  // std::min on strings compares lexicographically, matching how the smaller fingerprint is
  // expected to be chosen.
  const std::string small = std::min(a.fingerprint, b.fingerprint);
  const std::string large = std::max(a.fingerprint, b.fingerprint);
  struct Case {
    std::optional<std::string> lastUsed;
    std::string chosen;
    std::string shown;
  } cases[] = {
      {large, large, f8(large)},
      {std::nullopt, small, "none"},
      {std::string("0123456789"), small, "01234567"},  // stale: no longer stored
  };
  for (const auto& c : cases) {
    if (c.lastUsed)
      machine.settings.set(SettingsKeys::tlsIdentityFingerprint, *c.lastUsed);
    else
      machine.settings.remove(SettingsKeys::tlsIdentityFingerprint);
    restart();
    EXPECT_EQ(presented(), c.chosen);
    EXPECT_EQ(log(),
              (std::vector<std::string>{
                  "TLS: WARNING 2 identities share label " + kLabel +
                      " — deterministically selected " + f8(c.chosen) + "… (lastUsed=" + c.shown +
                      "). Stale duplicates should be deleted from the keystore (#168).",
                  kLoaded,
              }));
    EXPECT_EQ(machine.settings.text(SettingsKeys::tlsIdentityFingerprint), c.chosen);
  }
  EXPECT_EQ(storedItemCount(), 4u);  // choosing never deletes
}

TEST_F(TlsIdentityTest, AKeyThatMayNotSignNowLeavesTheUsableOneAsTheOnlyCandidate) {
  auto locked = stored();
  auto usable = stored();
  // Only the locked key fails to sign; the lookup logs that and picks the other pair with no
  // duplicate warning, since only one candidate remains.
  store.keyItem(locked.key).signFailure =
      KeystoreError{KeystoreStatus::interactionNotAllowed, "User interaction is not allowed."};

  restart();
  EXPECT_EQ(presented(), usable.fingerprint);
  EXPECT_THAT(log(), Contains("TLS: stored identity " + f8(locked.fingerprint) +
                              "… key not currently authorized: User interaction is not "
                              "allowed. (#178)."));
  EXPECT_THAT(log(), Not(Contains(HasSubstr("WARNING"))));
  EXPECT_THAT(log(), Contains(kLoaded));
}

TEST_F(TlsIdentityTest, OnlyKeysThatMayNotSignNowLeaveTheCopyWithoutTlsAndTheStoreAlone) {
  // Both stored keys refuse to sign for now. The lookup presents nothing and sets the unavailable
  // flag, and it leaves the keystore exactly as it was instead of generating a replacement.
  for (int i = 0; i < 2; ++i)
    store.keyItem(stored().key).signFailure =
        KeystoreError{KeystoreStatus::interactionNotAllowed, "locked"};
  const auto keysBefore = store.keyRefs();
  const auto certificatesBefore = store.certificateRefs();

  restart();
  EXPECT_FALSE(testPeer(engine).identity().localIdentity);
  EXPECT_FALSE(presented());
  EXPECT_TRUE(engine.view().identity.tlsIdentityUnavailable());
  EXPECT_THAT(log(),
              Contains("TLS: stored identity not currently accessible (stored keys present but "
                       "not currently usable (locked keystore / pending authorization)) — NOT "
                       "regenerating (that would break every peer's pin); failing visibly "
                       "instead (#178)."));
  EXPECT_EQ(log().back(), kNoIdentity);
  EXPECT_THAT(log(), Not(Contains(kGenerating)));
  EXPECT_EQ(store.keyRefs(), keysBefore);
  EXPECT_EQ(store.certificateRefs(), certificatesBefore);
  // Every call that could add, create or delete keystore items must have been made zero times.
  for (Call call : {Call::addKey, Call::addCertificate, Call::generatePermanentP256,
                    Call::deleteCertificates, Call::deleteKeysWithLabel, Call::deleteKeysWithTag})
    EXPECT_EQ(store.callCount(call), 0) << static_cast<int>(call);
}

// Both planted pairs lose their keys, moved under another label and tag and made unreadable, so
// the certificates count as keyless. A further key sits under TLSIdentity's own tag. Regeneration
// must purge both certificates and that key, but not the two foreign keys, before storing the new
// pair.
TEST_F(TlsIdentityTest, CertificatesWithoutKeysArePurgedAndReplaced) {
  std::vector<std::string> orphans;
  for (int i = 0; i < 2; ++i) {
    auto s = stored();
    store.keyItem(s.key).label = "someone else's";
    store.keyItem(s.key).tag = "someone else's";
    store.keyItem(s.key).readStatus = KeystoreStatus::notFound;
    orphans.push_back(s.fingerprint);
  }
  // Residue of an earlier attempt: a key under our tag that pairs with nothing.
  sim::SimKeystore::KeyItem residue;
  residue.key = PrivateKey::generateP256();
  residue.tag = TLSIdentity::keychainTag;
  store.insertKey(residue);

  restart();
  ASSERT_TRUE(presented());
  const auto messages = log();
  for (const auto& fp : orphans)
    EXPECT_THAT(messages,
                Contains("TLS: skipping stored identity " + f8(fp) + "… — no private key (#178)."));
  // Only the last four lines are checked in order; the skip lines come earlier and are matched
  // with Contains.
  const std::vector<std::string> tail(messages.end() - 4, messages.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "TLS: 2 stored identities under " + kLabel + ", NONE usable — regenerating (#178).",
                kGenerating,
                "TLS: purged stale keystore residue under " + kLabel +
                    " before storing a fresh identity (#178).",
                "TLS: generated + stored new identity (CN=" + engine.deviceId() + "); presenting " +
                    f8(*presented()) + "….",
            }));
  // The old certificates and the residue key are gone; the two foreign keys stay.
  EXPECT_EQ(store.certificateRefs().size(), 1u);
  // Three keys: the two foreign ones plus the newly stored key.
  EXPECT_EQ(store.keyRefs().size(), 3u);
  EXPECT_FALSE(engine.view().identity.tlsIdentityUnavailable());
}

// After one failed addKey, TLSIdentity generates the key inside the keystore instead. The stored
// key's public part must equal the key in use, and a restart must load the same fingerprint.
TEST_F(TlsIdentityTest, AKeyTheStoreCannotTakeIsMadeInsideTheStoreInstead) {
  store.failNext(Call::addKey, KeystoreStatus::other);

  testPeer(engine).setupTlsIdentity();
  ASSERT_TRUE(presented());
  EXPECT_EQ(log(), (std::vector<std::string>{
                       kGenerating,
                       "TLS: keystore addKey failed: -2070 — trying direct in-keystore key "
                       "generation (#178).",
                       "TLS: key created directly in the keystore (#178 fallback path).",
                       "TLS: generated + stored new identity (CN=" + engine.deviceId() +
                           "); presenting " + f8(*presented()) + "….",
                   }));
  ASSERT_EQ(store.keyRefs().size(), 1u);
  EXPECT_EQ(store.keyItem(store.keyRefs()[0]).key.publicKeyDer(),
            testPeer(engine).identity().localIdentity->key.publicKeyDer());

  const auto fp = *presented();
  restart();
  EXPECT_EQ(presented(), fp);
}

// Each row breaks a different step of storing. In every row the run still gets an identity whose
// key matches its certificate and whose CN is the device identifier. The log must end with the
// ephemeral-identity line after the row's own lines.
TEST_F(TlsIdentityTest, WithoutAStoredPairTheIdentityLivesInMemoryForThisRun) {
  struct Case {
    const char* name;
    std::function<void(sim::SimKeystore&)> breakStore;
    std::vector<std::string> between;  // lines before the pairing failure
  };
  const Case cases[] = {
      {"nothing can be stored",
       [](sim::SimKeystore& s) {
         s.failNext(Call::addKey, KeystoreStatus::notAccessible);
         s.failNext(Call::generatePermanentP256, KeystoreError{KeystoreStatus::other, "disk full"});
       },
       {"TLS: keystore addKey failed: -25243 — trying direct in-keystore key generation (#178).",
        "TLS: WARNING direct in-keystore key generation also failed: disk full (#178)."}},
      {"the store's own key cannot be exported",
       [](sim::SimKeystore& s) {
         s.failNext(Call::addKey, KeystoreStatus::other);
         s.failNext(Call::exportKey, KeystoreStatus::interactionNotAllowed);
       },
       {"TLS: keystore addKey failed: -2070 — trying direct in-keystore key generation (#178).",
        "TLS: WARNING direct in-keystore key generation also failed: export/cert-rebuild "
        "failed (#178)."}},
      {"the certificate cannot be stored",
       [](sim::SimKeystore& s) { s.failNext(Call::addCertificate, KeystoreStatus::other); },
       {"TLS: WARNING keystore addCertificate failed: -2070."}},
      {"the stored pair cannot be read back",
       [](sim::SimKeystore& s) {
         // The first copyIdentities passes and the second fails, so the failure hits the read-back
         // after storing rather than the initial lookup.
         s.passNext(Call::copyIdentities);
         s.failNext(Call::copyIdentities, KeystoreStatus::interactionNotAllowed);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row builds its own loop and machine, so failures queued in one row cannot leak into the
    // next.
    sim::SimEventLoop caseLoop;
    sim::SimMachine m{caseLoop};
    auto& e = m.build();
    m.console.clear();
    c.breakStore(m.keystore);

    testPeer(e).setupTlsIdentity();
    ASSERT_TRUE(testPeer(e).identity().localIdentity);
    EXPECT_TRUE(testPeer(e).identity().localIdentity->key.matchesCertificate(
        testPeer(e).identity().localIdentity->certificateDer));
    EXPECT_EQ(testPeer(e).identity().localLeafFingerprint,
              Fingerprint::ofCertificate(testPeer(e).identity().localIdentity->certificateDer));
    EXPECT_FALSE(e.view().identity.tlsIdentityUnavailable());
    EXPECT_EQ(commonNameOf(testPeer(e).identity().localIdentity->certificateDer), e.deviceId());

    std::vector<std::string> expected{kGenerating};
    expected.insert(expected.end(), c.between.begin(), c.between.end());
    expected.push_back(
        "TLS: Keystore identity pairing FAILED — using an ephemeral in-memory identity for this "
        "launch only.");
    EXPECT_EQ(m.console.messages(), expected);
  }
}

// Plants one identity with a single fault and calls loadStoredIdentity directly. Read or export
// failures and signing refusals marked auth failed, cancelled or not available give notAccessible.
// Other signing errors or a public key give nothingStored plus the regenerating line. A key
// without ECDSA-SHA256 support is still chosen.
TEST_F(TlsIdentityTest, EachKindOfStoredKeyTroubleIsLoggedAndClassified) {
  using Item = sim::SimKeystore::KeyItem;
  struct Case {
    const char* name;
    std::function<void(sim::SimKeystore&, const sim::SimKeystore::StoredIdentity&)> setUp;
    std::string
        line;  // after "TLS: stored identity <F8>…" or "TLS: skipping stored identity <F8>…"
    Outcome outcome;
  };
  // Adapts a function on a KeyItem into a setUp that finds the planted identity's key item.
  auto key = [](auto fn) {
    return [fn](sim::SimKeystore& s, const sim::SimKeystore::StoredIdentity& id) {
      fn(s.keyItem(id.key));
    };
  };
  auto signFails = [&](KeystoreStatus status, const char* why) {
    return key([=](Item& k) { k.signFailure = KeystoreError{status, why}; });
  };
  const Case cases[] = {
      {"locked when read",
       key([](Item& k) { k.readStatus = KeystoreStatus::interactionNotAllowed; }),
       "… key not accessible right now (status -25308) (#178).", Outcome::notAccessible},
      {"cannot be exported", key([](Item& k) { k.exportStatus = KeystoreStatus::notAccessible; }),
       "… key not accessible right now (status -25243) (#178).", Outcome::notAccessible},
      {"authorisation failed", signFails(KeystoreStatus::authFailed, "auth failed"),
       "… key not currently authorized: auth failed (#178).", Outcome::notAccessible},
      {"user cancelled", signFails(KeystoreStatus::userCanceled, "cancelled"),
       "… key not currently authorized: cancelled (#178).", Outcome::notAccessible},
      {"not available", signFails(KeystoreStatus::notAvailable, "no store"),
       "… key not currently authorized: no store (#178).", Outcome::notAccessible},
      {"signing broken", signFails(KeystoreStatus::other, "bad key"),
       "… — key cannot sign: bad key (#178).", Outcome::nothingStored},
      {"a public key", key([](Item& k) { k.keyClass = "public"; }),
       "… — key cannot sign: not a private key (class public) (#178).", Outcome::nothingStored},
      {"a key of another kind", key([](Item& k) { k.supportsEcdsaSha256 = false; }),
       "… has a legacy (non-EC) key — usable (#178).", Outcome::chosen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimEventLoop caseLoop;
    sim::MemorySettingsStore settings;
    sim::SimKeystore s;
    auto id = s.insertIdentity(kLabel, "CN", caseLoop.now());
    c.setUp(s, id);
    std::vector<std::string> lines;
    sim::SeededRandom random;
    TLSIdentity tls(
        s, settings, random, [&] { return caseLoop.now(); },
        [&](const std::string& line) { lines.push_back(line); });

    auto result = tls.loadStoredIdentity();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.identity.has_value(), c.outcome == Outcome::chosen);
    // Expected text starting with "… —" comes from the skipping path, anything else from the
    // "stored identity" path, so the prefix is picked from the row's text.
    const std::string prefix =
        c.line.starts_with("… —") ? "TLS: skipping stored identity " : "TLS: stored identity ";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], prefix + f8(id.fingerprint) + c.line);
    if (c.outcome == Outcome::nothingStored) {
      EXPECT_EQ(lines.back(), "TLS: 1 stored identities under " + kLabel +
                                  ", NONE usable — regenerating (#178).");
    }
  }
}

// An empty keystore gives nothingStored. A failed copyIdentities gives notAccessible, with a
// reason carrying the status.
TEST_F(TlsIdentityTest, LookupFailuresThatAreNotEmptinessAreNotAccessible) {
  std::vector<std::string> lines;
  TLSIdentity tls(
      store, machine.settings, machine.random, [&] { return loop.now(); },
      [&](const std::string& line) { lines.push_back(line); });

  EXPECT_EQ(tls.loadStoredIdentity().outcome, Outcome::nothingStored);

  store.failNext(Call::copyIdentities, KeystoreStatus::interactionNotAllowed);
  auto locked = tls.loadStoredIdentity();
  EXPECT_EQ(locked.outcome, Outcome::notAccessible);
  EXPECT_EQ(locked.reason, "keystore copyIdentities status -25308");

  // A certificate that cannot be read is passed over without a word.
  auto s = stored();
  store.certificateItem(s.certificate).readStatus = KeystoreStatus::other;
  EXPECT_EQ(tls.loadStoredIdentity().outcome, Outcome::nothingStored);
  EXPECT_EQ(lines, (std::vector<std::string>{"TLS: 1 stored identities under " + kLabel +
                                             ", NONE usable — regenerating (#178)."}));
}

// makeTransientIdentity pairs a certificate with its key in memory only and logs nothing on
// success. A key that does not match is refused with one log line.
TEST_F(TlsIdentityTest, ATransientIdentityNeedsTheKeyOfItsCertificate) {
  std::vector<std::string> lines;
  TLSIdentity tls(
      store, machine.settings, machine.random, [&] { return loop.now(); },
      [&](const std::string& line) { lines.push_back(line); });
  auto key = PrivateKey::generateP256();
  auto built = tls.makeSelfSignedDER("CN", key);
  ASSERT_TRUE(built.der);

  auto paired = tls.makeTransientIdentity(*built.der, key);
  ASSERT_TRUE(paired);
  EXPECT_EQ(TLSIdentity::leafFingerprint(*paired), Fingerprint::ofCertificate(*built.der));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(storedItemCount(), 0u);  // held in memory only

  EXPECT_FALSE(tls.makeTransientIdentity(*built.der, PrivateKey::generateP256()));
  EXPECT_EQ(lines, std::vector<std::string>{"TLS: transient identity creation also failed — TLS "
                                            "server will be unable to present a cert."});

  // An Identity whose certificate is only an empty sequence yields no fingerprint.
  EXPECT_FALSE(TLSIdentity::leafFingerprint(Identity{Bytes{0x30, 0x00}, key}));
}

// What a connection's transport hands over is fingerprinted only when it has a certificate's
// outline: the peer's leaf, as the TLS stack parsed it.
TEST(LeafFingerprint, OfAConnectionOnlyForBytesShapedAsACertificate) {
  // Only bytes forming exactly one complete certificate are fingerprinted. Empty input, plain
  // text, truncated or extended DER and sequences lacking the certificate's inner structure all
  // give nullopt.
  auto key = PrivateKey::generateP256();
  sim::SimEventLoop loop;
  sim::SimMachine machine(loop);
  TLSIdentity tls(
      machine.keystore, machine.settings, machine.random, [&] { return loop.now(); },
      [](const std::string&) {});
  const auto built = tls.makeSelfSignedDER("CN", key);
  ASSERT_TRUE(built.der);
  const Bytes& der = *built.der;
  EXPECT_EQ(TLSIdentity::leafFingerprint(sim::InertConnection(der)),
            Fingerprint::ofCertificate(der));

  Bytes trailing = der;
  trailing.push_back(0);
  Bytes cut(der.begin(), der.end() - 1);
  Bytes notInner = {0x30, 0x03, 0x02, 0x01, 0x00};
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"empty", {}},
           {"a host name", Bytes{'s', 't', 'u', 'd', 'i', 'o'}},
           {"an empty sequence", Bytes{0x30, 0x00}},
           {"a byte after the end", trailing},
           {"one byte short", cut},
           {"a sequence without the signed part", notInner},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(TLSIdentity::leafFingerprint(sim::InertConnection(bytes)), std::nullopt);
  }
}

// After a successful start, making the key unreadable and restarting must clear the earlier
// presented fingerprint, not keep it.
TEST_F(TlsIdentityTest, ARestartWithoutAnIdentityForgetsTheEarlierFingerprint) {
  testPeer(engine).setupTlsIdentity();
  ASSERT_TRUE(presented());
  store.keyItem(store.keyRefs()[0]).readStatus = KeystoreStatus::interactionNotAllowed;

  restart();
  EXPECT_FALSE(testPeer(engine).identity().localIdentity);
  EXPECT_FALSE(presented());
  EXPECT_TRUE(engine.view().identity.tlsIdentityUnavailable());
  EXPECT_EQ(log().back(), kNoIdentity);
}

// 95 characters are 32 two-character groups plus 31 separating spaces, so the fingerprint itself
// has 64 characters; the first six characters show the grouping.
TEST_F(TlsIdentityTest, TheDisplayFormOfTheOwnFingerprintHas95Characters) {
  testPeer(engine).setupTlsIdentity();
  ASSERT_TRUE(presented());
  const std::string grouped = ShareManager::groupedFingerprint(*presented());
  EXPECT_EQ(grouped.size(), 95u);
  EXPECT_EQ(grouped.substr(0, 6),
            presented()->substr(0, 2) + " " + presented()->substr(2, 2) + " ");
}

}  // namespace
}  // namespace lumivane
