// Random bytes in random reads through the engine's framing: whatever the cuts, the messages
// dispatched and the tail kept must be those of the whole stream decoded at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wire/Utf8StreamDecoder.hpp"
#include "engine/ShareManager.hpp"
#include "platform/sim/InertConnection.hpp"
#include "platform/sim/SimEnvironment.hpp"
#include "support/ShareManagerTestPeer.hpp"

using namespace lumivane;

namespace {

// A peer that presented a certificate, so that a greeting passes the pin check and renames the
// connection rather than dropping it.
std::shared_ptr<Connection> handle() {
  return std::make_shared<sim::InertConnection>(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
}

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool tearDownOnPanic = input.ConsumeBool();

  sim::SimEventLoop loop;
  sim::SimMachine machine(loop);
  ShareManager& engine = machine.build();
  const auto connection = handle();
  testPeer(engine).addConnection("incoming-1A2B", connection);

  std::vector<std::string> dispatched;
  bool gone = false;
  engine.onMessageForTest = [&](const std::string& key, const std::string& message,
                                std::optional<Wire::Kind>) {
    dispatched.push_back(message);
    require(message.find('\0') == std::string::npos);
    // A handler that tears the connection down in the middle of a read.
    if (tearDownOnPanic && message == "PANIC_RESET") {
      testPeer(engine).cleanupConnection(key);
      gone = true;
    }
  };

  std::string stream;
  while (input.remaining_bytes() > 0 && !gone) {
    const auto length = input.ConsumeIntegralInRange<std::size_t>(1, 512);
    const std::string read = input.ConsumeBytesAsString(length);
    stream += read;
    auto key = testPeer(engine).keyOfConnection(connection);
    require(key.has_value());
    testPeer(engine).processChunk(read, *key, connection);
    // The greeting and pinning handlers may drop the connection themselves.
    if (!testPeer(engine).keyOfConnection(connection)) gone = true;
  }

  // The same bytes decoded in one piece.
  Utf8StreamDecoder whole;
  std::string text;
  whole.decode(stream, text);
  std::vector<std::string> expected;
  std::size_t start = 0;
  for (auto cut = text.find('\0'); cut != std::string::npos; cut = text.find('\0', start)) {
    expected.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  if (gone) {
    // Nothing after the tear-down was dispatched.
    require(dispatched.size() <= expected.size() &&
            std::equal(dispatched.begin(), dispatched.end(), expected.begin()));
    return 0;
  }
  require(dispatched == expected);
  auto key = testPeer(engine).keyOfConnection(connection);
  require(key.has_value());
  const std::string tail = text.substr(start);
  require(testPeer(engine).record(*key).buffer.text() == tail);
  return 0;
}
