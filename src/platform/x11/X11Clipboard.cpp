/*
 * Runs the CLIPBOARD selection on a private X connection and a dedicated thread. Callers hand jobs
 * to enqueue(); the thread runs them one at a time against itself as ClipboardAccess, and between
 * jobs drains X events: serving other programs' requests for text it owns, counting owner changes
 * that XFixes reports, and sending large texts in INCR pieces. A job that reads or takes the
 * selection blocks in waitFor(), which keeps handling other events, so requests are still answered
 * while it waits. An eventfd wakes the thread for new jobs and for shutdown.
 */
#include "platform/x11/X11Clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/common/Text.hpp"

namespace lumivane::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Xlib reports protocol errors to one process-wide handler whose default ends the process. A
// requestor may vanish in the middle of a transfer, so errors on the clipboard's connections
// are expected and ignored; any other connection's go where they went before.
std::mutex errorMutex;
// Shared between the handler and the clipboards' setup and teardown, which may run on different
// threads, so every access holds errorMutex.
std::set<Display*> ownConnections;
XErrorHandler previousHandler = nullptr;

int onXError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(errorMutex);
    // An error on a clipboard connection stops here and never reaches the previous handler.
    if (ownConnections.contains(display)) return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

void adoptErrors(Display* display) {
  static std::once_flag installed;
  // Installed once per process, however many clipboards open; later calls only register their
  // connection.
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(onXError); });
  std::lock_guard lock(errorMutex);
  ownConnections.insert(display);
}

void releaseErrors(Display* display) {
  std::lock_guard lock(errorMutex);
  // Called after XCloseDisplay, so errors raised while closing are still swallowed.
  ownConnections.erase(display);
}

// Text from another program made valid UTF-8: invalid bytes become U+FFFD.
std::string validUtf8(const unsigned char* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  // Only a lower bound: each invalid byte becomes three bytes of U+FFFD.
  out.reserve(size);
  Text::forEachScalar(
      bytes, [&](char32_t scalar, std::size_t, std::size_t) { Text::appendScalar(out, scalar); });
  return out;
}

std::string latin1ToUtf8(const unsigned char* data, std::size_t size) {
  std::string out;
  out.reserve(size);
  // Each Latin-1 byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
  for (std::size_t i = 0; i < size; ++i)
    Text::appendScalar(out, data[i]);
  return out;
}

// For requestors that only take STRING: what Latin-1 cannot hold becomes "?".
std::string utf8ToLatin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Text::forEachScalar(text, [&](char32_t scalar, std::size_t, std::size_t) {
    // E.g. U+00E9 stays one byte, while U+20AC becomes '?'.
    out.push_back(scalar <= 0xFF ? static_cast<char>(scalar) : '?');
  });
  return out;
}

}  // namespace

class X11Clipboard::Worker final : public ClipboardAccess {
 public:
  Worker(Display* display, int xfixesEventBase, double timeoutSeconds)
      : display_(display),
        xfixesEventBase_(xfixesEventBase),
        timeout_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(timeoutSeconds))) {
    adoptErrors(display_);
    const Window root = DefaultRootWindow(display_);
    // An off-screen 1x1 window, never mapped, serves as selection owner, requestor and timestamp
    // source.
    window_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    // Gives the PropertyNotify events that serverTime(), incremental reads and takeProperty's
    // callers wait for.
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    utf8String_ = atom("UTF8_STRING");
    textPlainUtf8_ = atom("text/plain;charset=utf-8");
    text_ = atom("TEXT");
    incr_ = atom("INCR");
    transfer_ = atom("LUMIVANE_CLIPBOARD");
    stamp_ = atom("LUMIVANE_TIMESTAMP");
    // With these three masks handle() counts every owner change, including owners whose window is
    // destroyed or whose connection closes.
    XFixesSelectSelectionInput(display_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Chunks small enough for any server, large enough to move a megabyte in a few rounds.
    const long maxRequestBytes = XMaxRequestSize(display_) * 4;
    // XMaxRequestSize counts 4-byte units; 1024 bytes are left for the request itself. E.g. 65535
    // units give 262140 bytes, minus 1024 is 261116, under the 262144 cap.
    chunkBytes_ = static_cast<std::size_t>(std::min<long>(maxRequestBytes - 1024, 256 * 1024));
    // Sends the setup requests before the thread takes over the connection.
    XFlush(display_);
    // Non-blocking, so signal() never stalls and the run loop's read only drains the counter.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  // The thread is stopped and joined before the window and connection it uses are destroyed.
  ~Worker() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    signal();
    thread_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    releaseErrors(display_);
    close(wake_);
  }

  // Callable from any thread; jobs run later on the worker thread in the order given.
  void enqueue(std::function<void(ClipboardAccess&)> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    signal();
  }

  // --- ClipboardAccess, on the worker thread.
  std::int64_t changeCount() override {
    // Every change the server made before this call is then in the queue and counted.
    XSync(display_, False);
    processPending();
    return changeCount_;
  }

  std::optional<std::string> readText() override {
    // The server decides ownership; when it names our window, the stored text is returned without
    // a round trip.
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) return std::nullopt;
    if (owner == window_) return owned_;
    // Targets go from richest to plainest; a refused one (no data) moves on to the next.
    for (Atom target : {utf8String_, textPlainUtf8_, static_cast<Atom>(XA_STRING)}) {
      auto reply = convert(target);
      // An owner that did not answer once is not asked again.
      if (reply.timedOut) return std::nullopt;
      if (!reply.data) continue;
      if (reply.type == XA_STRING) return latin1ToUtf8(reply.data->data(), reply.data->size());
      // Some owners hand over whatever they hold under any name; only text is text.
      if (reply.type == utf8String_ || reply.type == textPlainUtf8_)
        return validUtf8(reply.data->data(), reply.data->size());
    }
    return std::nullopt;
  }

  void writeText(const std::string& text) override {
    // Taking the selection needs a server timestamp; if none comes in time, nothing changes.
    const auto time = serverTime();
    if (!time) return;
    XSetSelectionOwner(display_, clipboard_, window_, *time);
    // Another client holding a later time makes the server refuse ours; owned_ is then cleared so
    // no request is served from it.
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
      owned_.reset();
      return;
    }
    owned_ = text;
    // serve() compares request times against this.
    ownedSince_ = *time;
  }

 private:
  // One conversion's outcome: timedOut when the owner never answered, no data when it refused or
  // the property could not be read, otherwise the type and bytes.
  struct Reply {
    bool timedOut = false;
    Atom type = None;
    std::optional<std::vector<unsigned char>> data;
  };
  static Reply timedOut() {
    Reply reply;
    reply.timedOut = true;
    return reply;
  }
  // A text sent to a requestor piece by piece; each deletion of the property asks for the next.
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t offset = 0;
    // Refreshed on each piece sent; expireOutgoing() drops transfers idle for over ten seconds.
    Clock::time_point lastActivity;
  };

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void signal() {
    const std::uint64_t one = 1;
    // The result is ignored: even when the counter cannot grow, the descriptor stays readable and
    // wakes poll.
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      // Events are drained before each job and before sleeping, so requests that arrived during a
      // job are served promptly.
      processPending();
      expireOutgoing();
      std::function<void(ClipboardAccess&)> job;
      {
        std::lock_guard lock(mutex_);
        // Stopping wins over queued jobs; any not yet run are discarded.
        if (stopping_) return;
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
      }
      if (job) {
        job(*this);
        // Sends a job's requests at once instead of at the next poll.
        XFlush(display_);
        continue;
      }
      // The thread sleeps only after Xlib's queue was emptied, so whatever comes next arrives on
      // the socket or the eventfd.
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      // Stale transfers are looked at now and then; otherwise only events wake the thread.
      poll(fds, 2, outgoing_.empty() ? -1 : 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the counter, so the next poll blocks again.
        [[maybe_unused]] auto n = read(wake_, &count, sizeof count);
      }
    }
  }

  void processPending() {
    // XPending also flushes and reads the socket, so this empties both Xlib's queue and what the
    // connection has delivered.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  // Waits for the event `wanted` accepts, handling every other one meanwhile; nothing when the
  // owner's time is up.
  template <class Wanted>
  std::optional<XEvent> waitFor(Wanted wanted) {
    // Fixed on entry, so handling other events meanwhile does not extend the wait.
    const auto deadline = Clock::now() + timeout_;
    XFlush(display_);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Only the first accepted event is returned; those before it are handled as usual, which
        // keeps serving requests during a read.
        if (wanted(event)) return event;
        handle(event);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      // Milliseconds are truncated; one more keeps poll from waking just before the deadline and
      // looping once for nothing.
      poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  void handle(XEvent& event) {
    // XFixes event numbers are assigned at run time, so they are matched by offset from the base,
    // outside the switch.
    if (event.type == xfixesEventBase_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
      // Changes to other selections are ignored; each CLIPBOARD owner change, our own included,
      // adds one.
      if (notify.selection == clipboard_) ++changeCount_;
      return;
    }
    switch (event.type) {
      case SelectionClear:
        // Another client took the selection, so our text is no longer served.
        if (event.xselectionclear.selection == clipboard_) owned_.reset();
        break;
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case PropertyNotify:
        // A requestor deleting the property asks for the next incremental piece.
        if (event.xproperty.state == PropertyDelete) continueOutgoing(event.xproperty);
        break;
      default:
        break;
    }
  }

  // A server timestamp for taking the selection: the time of a change to our own window.
  std::optional<Time> serverTime() {
    unsigned char nothing = 0;
    // Appending zero bytes changes nothing, yet the server still reports PropertyNotify carrying
    // its current time.
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, &nothing, 0);
    auto event = waitFor([&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ &&
             e.xproperty.atom == stamp_ && e.xproperty.state == PropertyNewValue;
    });
    // Nothing when the notification did not arrive within the timeout.
    if (!event) return std::nullopt;
    return event->xproperty.time;
  }

  // The whole of a property of our window, removed once read.
  std::optional<std::vector<unsigned char>> takeProperty(Atom& type) {
    std::vector<unsigned char> out;
    long offset = 0;
    for (;;) {
      Atom actualType = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // Offset and length are in 32-bit units; each call reads at most 1<<20 of them.
      if (XGetWindowProperty(display_, window_, transfer_, offset, 1 << 20, False, AnyPropertyType,
                             &actualType, &format, &items, &after, &data) != Success) {
        return std::nullopt;
      }
      type = actualType;
      // Xlib hands 32-bit items back as longs, so each takes sizeof(long) bytes in the buffer,
      // e.g. 8 on a 64-bit system.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      if (data != nullptr) {
        out.insert(out.end(), data, data + items * unit);
        XFree(data);
      }
      // A missing property reads as type None and counts as failure, not as empty text.
      if (actualType == None) return std::nullopt;
      if (after == 0) break;
      // Items read, turned into 32-bit units: 400 8-bit items advance the offset by 100.
      offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
    }
    // Deleting the property is also what tells an incremental sender to send its next piece.
    XDeleteProperty(display_, window_, transfer_);
    XFlush(display_);
    return out;
  }

  Reply convert(Atom target) {
    // Clears any leftover value, so a stale one is not taken for this answer.
    XDeleteProperty(display_, window_, transfer_);
    XConvertSelection(display_, clipboard_, target, transfer_, window_, CurrentTime);
    auto notify = waitFor([&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.selection == clipboard_;
    });
    if (!notify) return timedOut();
    // Property None means the owner refused this target.
    if (notify->xselection.property == None) return {};
    Reply reply;
    auto data = takeProperty(reply.type);
    if (!data) return {};
    // takeProperty already deleted the INCR property, which asks the owner for the first piece.
    if (reply.type != incr_) {
      reply.data = std::move(data);
      return reply;
    }
    // Incremental: each deletion of the property asks the owner for the next piece; an empty
    // piece ends the text.
    std::vector<unsigned char> whole;
    for (;;) {
      auto piece = waitFor([&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ &&
               e.xproperty.atom == transfer_ && e.xproperty.state == PropertyNewValue;
      });
      if (!piece) return timedOut();
      // Taking the piece deletes it, asking the owner for the next one.
      auto chunk = takeProperty(reply.type);
      if (!chunk) return {};
      if (chunk->empty()) break;
      whole.insert(whole.end(), chunk->begin(), chunk->end());
    }
    reply.data = std::move(whole);
    return reply;
  }

  void serve(const XSelectionRequestEvent& request) {
    // The reply starts as a refusal and names the property only when a target below is served.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Old clients name no property; the target then serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    // Served only while we hold text and the request names our window, stamped CurrentTime or no
    // earlier than when we took the selection.
    const bool ours = owned_ && request.selection == clipboard_ && request.owner == window_ &&
                      (request.time == CurrentTime || request.time >= ownedSince_);
    if (ours) {
      if (request.target == targets_) {
        const Atom list[] = {targets_, timestamp_, utf8String_, textPlainUtf8_, XA_STRING, text_};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), std::size(list));
        reply.property = property;
      } else if (request.target == timestamp_) {
        const long time = static_cast<long>(ownedSince_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
      } else if (request.target == utf8String_ || request.target == textPlainUtf8_ ||
                 request.target == text_) {
        // TEXT leaves the type to the owner; the text goes out as UTF8_STRING.
        const Atom type = request.target == text_ ? utf8String_ : request.target;
        sendText(request.requestor, property, type, *owned_);
        reply.property = property;
      } else if (request.target == XA_STRING) {
        sendText(request.requestor, property, XA_STRING, utf8ToLatin1(*owned_));
        reply.property = property;
      }
    }
    // Sent even on refusal, so the requestor is not left waiting for an answer.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void sendText(Window requestor, Atom property, Atom type, std::string data) {
    // E.g. with 261116-byte chunks, 100 KB goes in one property change, while 1 MB goes in four
    // pieces and then the empty end piece.
    if (data.size() <= chunkBytes_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
      return;
    }
    // Too large for one request: announce the size and hand it over piece by piece.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data.size());
    // The INCR property carries the total length in bytes.
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // No data goes out yet; the first piece waits until the requestor deletes the INCR property.
    outgoing_.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void continueOutgoing(const XPropertyEvent& deleted) {
    // Matched by requestor and property, so one requestor can run several transfers on different
    // properties.
    auto transfer = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
      return o.requestor == deleted.window && o.property == deleted.atom;
    });
    if (transfer == outgoing_.end()) return;
    // Once offset reaches the end, n is 0 and the empty end piece is written.
    const std::size_t n = std::min(chunkBytes_, transfer->data.size() - transfer->offset);
    XChangeProperty(
        display_, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
        reinterpret_cast<const unsigned char*>(transfer->data.data() + transfer->offset),
        static_cast<int>(n));
    transfer->offset += n;
    transfer->lastActivity = Clock::now();
    // The empty piece that ends the text has gone out.
    if (n == 0) finishOutgoing(transfer);
    XFlush(display_);
  }

  void finishOutgoing(std::vector<Outgoing>::iterator transfer) {
    // Copied first because erase invalidates the iterator.
    const Window requestor = transfer->requestor;
    outgoing_.erase(transfer);
    const bool more = std::any_of(outgoing_.begin(), outgoing_.end(),
                                  [&](const Outgoing& o) { return o.requestor == requestor; });
    // Stops watching the requestor only when none of its transfers remain.
    if (!more) XSelectInput(display_, requestor, NoEventMask);
  }

  // A requestor that went away mid-transfer would otherwise be waited for for ever.
  void expireOutgoing() {
    const auto now = Clock::now();
    for (auto transfer = outgoing_.begin(); transfer != outgoing_.end();) {
      // Ten seconds since the last piece, apart from the read timeout.
      if (now - transfer->lastActivity > std::chrono::seconds(10)) {
        finishOutgoing(transfer);
        // erase invalidated the iterator, so the scan restarts from the front.
        transfer = outgoing_.begin();
      } else {
        ++transfer;
      }
    }
  }

  Display* display_;
  int xfixesEventBase_;
  Clock::duration timeout_;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, utf8String_ = None,
       textPlainUtf8_ = None, text_ = None, incr_ = None, transfer_ = None, stamp_ = None;
  std::size_t chunkBytes_ = 0;
  // Counts CLIPBOARD owner-change notices; changeCount() returns it.
  std::int64_t changeCount_ = 0;
  // Text served while we own the selection; empty when we do not.
  std::optional<std::string> owned_;
  Time ownedSince_ = CurrentTime;
  std::vector<Outgoing> outgoing_;

  int wake_ = -1;
  std::mutex mutex_;
  // Guarded by mutex_, together with stopping_.
  std::deque<std::function<void(ClipboardAccess&)>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::string& displayName,
                                                 double timeoutSeconds) {
  // An empty name opens the default display.
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (display == nullptr) return nullptr;
  int eventBase = 0, errorBase = 0;
  // Without XFixes no owner changes could be counted, so open returns null.
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    return nullptr;
  }
  int major = 0, minor = 0;
  // XFixes requires this version query before its other requests.
  XFixesQueryVersion(display, &major, &minor);
  return std::unique_ptr<X11Clipboard>(
      new X11Clipboard(std::make_unique<Worker>(display, eventBase, timeoutSeconds)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Worker> worker) : worker_(std::move(worker)) {}

X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::enqueue(std::function<void(ClipboardAccess&)> job) {
  // Returns at once; the job runs on the worker thread.
  worker_->enqueue(std::move(job));
}

}  // namespace lumivane::x11
