/*
 * Checks UpdateManifest::decode, which reads an update description from a JSON body and lets a
 * "linux" member override the top-level version, address and signature fields one at a time. Each
 * table case decodes a body and compares the offered accessors, or the notes member, with the
 * expected optional text; nullopt means neither level offers that field. The last test lists
 * bodies that must not decode at all: text that is not JSON or not an object, any member of the
 * wrong type, and any address that is empty, malformed, or relative at the top level.
 */
#include "core/update/UpdateManifest.hpp"

#include <gtest/gtest.h>

namespace lumivane {
namespace {

using Text = std::optional<std::string>;

// Each field is chosen on its own. In the third case the "linux" entry has only an address, so the
// version 1.5 still comes from the top level while the address comes from the entry.
TEST(UpdateManifest, TakesEachFieldFromThePlatformEntryOrTheTopLevel) {
  struct Case {
    const char* body;
    Text version;
    Text url;
    Text notes;
  } cases[] = {
      {R"({"version":"1.5","url":"https://e.test/a.tar.gz","notes":"Fixes."})", "1.5",
       "https://e.test/a.tar.gz", "Fixes."},
      {R"({"version":"1.5","url":"https://e.test/a.tar.gz",
           "linux":{"version":"1.6","url":"https://e.test/l.tar.gz"}})",
       "1.6", "https://e.test/l.tar.gz", std::nullopt},
      {R"({"version":"1.5","url":"https://e.test/a.tar.gz",
           "linux":{"url":"https://e.test/l.tar.gz"}})",
       "1.5", "https://e.test/l.tar.gz", std::nullopt},
      {R"({"version":"1.5","url":"https://e.test/a.tar.gz","linux":{"version":"1.6"}})", "1.6",
       "https://e.test/a.tar.gz", std::nullopt},
      // Another edition's entry is an unknown member like any other.
      {R"({"version":"1.5","mac":{"version":"9","url":"https://e.test/m.zip"},"size":3})", "1.5",
       std::nullopt, std::nullopt},
      {R"({"linux":{"version":"1.6"}})", "1.6", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt, std::nullopt},
      // null stands for an absent member
      {R"({"version":null,"url":null,"linux":null})", std::nullopt, std::nullopt, std::nullopt},
      // the platform entry's address need not be absolute
      {R"({"linux":{"url":"l.tar.gz?v=%20"}})", std::nullopt, "l.tar.gz?v=%20", std::nullopt},
  };
  for (const auto& c : cases) {
    auto manifest = UpdateManifest::decode(c.body);
    // ASSERT ends this test at the first body that fails to decode, so the dereferences below
    // never touch an empty manifest.
    ASSERT_TRUE(manifest) << c.body;
    EXPECT_EQ(manifest->offeredVersion(), c.version) << c.body;
    EXPECT_EQ(manifest->offeredUrl(), c.url) << c.body;
    EXPECT_EQ(manifest->notes, c.notes) << c.body;
  }
}

// The inline signature and the signature address are chosen separately. In the last case the
// entry's inline signature is taken while the top-level signatureUrl is still offered. An entry
// holding only an address leaves the top-level signature in place.
TEST(UpdateManifest, TheSignatureFollowsTheSameChoice) {
  struct Case {
    const char* body;
    Text signature;
    Text signatureUrl;
  } cases[] = {
      {R"({"signature":"c2ln"})", "c2ln", std::nullopt},
      {R"({"signature":"c2ln","linux":{"signature":"bGlu"}})", "bGlu", std::nullopt},
      {R"({"signature":"c2ln","linux":{"url":"https://e.test/l.tar.gz"}})", "c2ln", std::nullopt},
      {R"({"version":"1.5"})", std::nullopt, std::nullopt},
      {R"({"signatureUrl":"https://e.test/a.sig"})", std::nullopt, "https://e.test/a.sig"},
      {R"({"signatureUrl":"https://e.test/a.sig","linux":{"signatureUrl":"l.sig"}})", std::nullopt,
       "l.sig"},
      {R"({"signatureUrl":"https://e.test/a.sig","linux":{"signature":"bGlu"}})", "bGlu",
       "https://e.test/a.sig"},
  };
  for (const auto& c : cases) {
    auto manifest = UpdateManifest::decode(c.body);
    ASSERT_TRUE(manifest) << c.body;
    EXPECT_EQ(manifest->offeredSignature(), c.signature) << c.body;
    EXPECT_EQ(manifest->offeredSignatureUrl(), c.signatureUrl) << c.body;
  }
}

// One bad member anywhere spoils the whole body. The last body has a valid top-level version but
// an empty address in the entry, and decode still returns nothing rather than a partial manifest.
TEST(UpdateManifest, AWrongTypeOrAnInvalidAddressMakesItUnreadable) {
  const char* bodies[] = {
      "",
      "<html><body>502 Bad Gateway</body></html>",
      R"({"version":"1.5")",
      R"(["version","1.5"])",
      R"("1.5")",
      R"({"version":1.5})",
      R"({"url":["https://e.test/a.tar.gz"]})",
      R"({"notes":{"en":"x"}})",
      R"({"linux":"1.6"})",
      R"({"linux":{"version":16}})",
      R"({"linux":{"url":true}})",
      R"({"signature":64})",
      R"({"linux":{"signature":["c2ln"]}})",
      R"({"signatureUrl":"a.sig"})",  // not absolute
      R"({"linux":{"signatureUrl":7}})",
      R"({"url":""})",
      R"({"url":"e.test/a.tar.gz"})",  // not absolute
      R"({"url":"https://e.test/a b.tar.gz"})",
      R"({"url":"https://e.test/a%2.tar.gz"})",
      R"({"url":"https://e.test/a.tar.gz%"})",
      R"({"url":"1https://e.test/a.tar.gz"})",
      R"({"linux":{"url":"https://e.test/<a>.tar.gz"}})",
      R"({"version":"1.5","linux":{"url":""}})",
  };
  for (const char* body : bodies)
    EXPECT_FALSE(UpdateManifest::decode(body)) << body;
}

}  // namespace
}  // namespace lumivane
