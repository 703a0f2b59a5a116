/*
 * Plays a security key on its own thread. receive puts packets in an inbox, run takes them out,
 * handle_packet joins them into a message, and dispatch runs the command and sends the reply to
 * the open ports. attach starts this thread and detach stops it. While a command waits,
 * serve_while_busy reads the inbox in place of run, so a CANCEL still gets through. A handler runs
 * with state_mutex held and may take mutex inside it; taking them the other way round could
 * deadlock.
 */
#include "virtual_key/virtual_key.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "corvyn/clock.h"
#include "virtual_key/commands.h"
#include "virtual_key/ctaphid.h"
#include "virtual_key/key_state.h"
#include "virtual_key/virtual_port.h"

namespace virtual_key {

using namespace std::chrono_literals;
namespace hid = ctaphid;

// The commands the log keeps, newest last: a long run through the test shell would otherwise grow by every
// command and its payload for as long as the key stays plugged.
constexpr std::size_t kCommandLogCapacity = 1024;
// Channels the key remembers; an INIT past this many forgets the oldest (as a key with a fixed channel table).
constexpr std::size_t kMaxChannels = 128;

// Touched maps to kCtapOk, so handle_selection can return the mapped value directly. The final
// return covers a value outside the enum.
std::uint8_t status_of(UserOutcome outcome) {
  switch (outcome) {
    case UserOutcome::Touched: return kCtapOk;
    case UserOutcome::Denied: return kCtapOperationDenied;
    case UserOutcome::TimedOut: return kCtapUserActionTimeout;
    case UserOutcome::Cancelled: return kCtapKeepaliveCancel;
    case UserOutcome::Unplugged: return kCtapOther;
  }
  return kCtapOther;
}

// Serves as the context handed to the command handlers. The worker-only fields need no lock
// because attach resets them after joining the old thread and before starting the new one.
struct VirtualKey::Impl : CommandContext {
  Profile profile_;

  // Guarded by state_mutex: what the key remembers. The worker holds it while a command runs.
  mutable std::mutex state_mutex;
  KeyState key_state;

  // Guarded by mutex: the link to the bus, the scripted user, faults and the log.
  mutable std::mutex mutex;
  std::condition_variable inbox_cv;
  std::deque<hid::Packet> inbox;
  std::vector<std::shared_ptr<VirtualPort>> ports;
  bool attached = false;
  bool stopping = false;
  std::string path;
  // Moves on attach and on close, so a port opened earlier no longer matches and receive refuses
  // its writes.
  std::uint64_t generation = 0;
  std::thread worker;
  UserScript default_user;
  std::deque<UserScript> queued_users;
  int pending_touches = 0;
  std::deque<std::uint8_t> bio_samples;
  std::deque<Fault> faults;
  std::map<std::uint8_t, std::deque<Bytes>> scripted_replies;       // by CTAP command byte
  std::map<std::uint8_t, std::deque<Bytes>> scripted_apdu_replies;  // by U2F instruction
  std::chrono::milliseconds processing_delay{0};
  std::deque<LoggedCommand> log;  // at most kCommandLogCapacity, oldest first
  int winks = 0;

  // Worker thread only.
  std::deque<std::uint32_t> channels;  // at most kMaxChannels, oldest first
  // Not reset by attach, so ids go on from the last one after a power cycle instead of repeating
  // old ones.
  std::uint32_t next_cid = 0x00C0FFEE;
  std::optional<hid::Assembler> assembling;
  corvyn::Clock::time_point assembling_since{};
  std::uint32_t current_cid = 0;
  // Taken when a command starts; fires after enough keep-alives or, failing that, just before the
  // reply.
  std::optional<Fault> armed_unplug;
  int u2f_polls = 0;
  std::optional<UserScript> u2f_script;

  explicit Impl(Profile p) : profile_(std::move(p)) { key_state.factory_setup(profile_); }

  // CommandContext.
  KeyState& state() override { return key_state; }
  const Profile& profile() const override { return profile_; }
  corvyn::Clock::time_point now() const override { return corvyn::process_clock().now(); }

  std::uint8_t next_bio_sample() override {
    std::lock_guard lock(mutex);
    if (bio_samples.empty()) return 0;
    std::uint8_t s = bio_samples.front();
    bio_samples.pop_front();
    return s;
  }

  // U2F has no keep-alives: the client repeats the request, and each repeat is one poll. The
  // script is therefore kept between calls until it grants a touch. With keepalives at 2, the
  // first two polls are refused and the third, at u2f_polls 2, succeeds. Never and Deny hold until
  // touch() or a new attach.
  bool poll_user_presence() override {
    std::unique_lock lock(mutex);
    if (pending_touches > 0) {
      --pending_touches;
      u2f_script.reset();
      u2f_polls = 0;
      return true;
    }
    if (!u2f_script) u2f_script = take_script_locked();
    bool present = false;
    switch (u2f_script->kind) {
      case UserScript::Kind::TouchNow: present = true; break;
      case UserScript::Kind::TouchAfterKeepalives: present = u2f_polls >= u2f_script->keepalives; break;
      case UserScript::Kind::Never:
      case UserScript::Kind::Deny: break;
    }
    if (present) {
      u2f_script.reset();
      u2f_polls = 0;
    } else {
      ++u2f_polls;
    }
    return present;
  }

  // The caller holds mutex. Queued scripts are used once, in order; the default is copied and
  // stays.
  UserScript take_script_locked() {
    if (queued_users.empty()) return default_user;
    UserScript s = queued_users.front();
    queued_users.pop_front();
    return s;
  }

  // Runs one scripted wait inside a handler, on the worker thread. A real touch is tested first,
  // then the script, then the deadline, so TouchNow succeeds even with a zero timeout. With
  // keepalives at 3 the loop sends three keep-alives, about 100 ms apart, and returns Touched on
  // its fourth pass.
  UserOutcome wait_for_user(std::chrono::milliseconds timeout) override {
    const auto deadline = corvyn::process_clock().now() + timeout;
    UserScript script;
    {
      std::lock_guard lock(mutex);
      // Taken once per wait, so a touch() that ends the wait still uses up a queued script.
      script = take_script_locked();
    }
    int sent = 0;
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return UserOutcome::Unplugged;
        if (pending_touches > 0) {
          --pending_touches;
          return UserOutcome::Touched;
        }
      }
      if (script.kind == UserScript::Kind::TouchNow) return UserOutcome::Touched;
      if (script.kind == UserScript::Kind::Deny) return UserOutcome::Denied;
      if (script.kind == UserScript::Kind::TouchAfterKeepalives && sent >= script.keepalives)
        return UserOutcome::Touched;
      if (corvyn::process_clock().now() >= deadline) return UserOutcome::TimedOut;
      // Not faultable, so an injected fault is kept for the actual reply.
      send_message(current_cid, hid::kKeepalive, Bytes{hid::kStatusUpNeeded}, /*faultable=*/false);
      ++sent;
      if (armed_unplug && sent >= armed_unplug->keepalives) {
        unplug_self();
        return UserOutcome::Unplugged;
      }
      if (auto outcome = serve_while_busy(100ms)) return *outcome;
    }
  }

  // Handles packets arriving while a command is in progress, for up to `period`. Returns an outcome when
  // the running command must end (CANCEL or re-INIT on its channel, unplug).
  std::optional<UserOutcome> serve_while_busy(std::chrono::milliseconds period) {
    const auto until = std::chrono::steady_clock::now() + period;
    while (true) {
      hid::Packet packet;
      {
        std::unique_lock lock(mutex);
        // A touch also wakes the wait, letting wait_for_user notice it before the period is over.
        inbox_cv.wait_until(lock, until, [&] { return stopping || !inbox.empty() || pending_touches > 0; });
        if (stopping) return UserOutcome::Unplugged;
        if (inbox.empty()) return std::nullopt;  // period over, or a touch arrived
        packet = std::move(inbox.front());
        inbox.pop_front();
      }
      const std::uint32_t cid = hid::packet_cid(packet);
      // Continuation packets are dropped: no request can be assembled while a command runs.
      if (!hid::is_init_packet(packet)) continue;
      const std::uint8_t cmd = packet[4] & 0x7F;
      if (cmd == hid::kCancel && cid == current_cid) {
        record(LoggedCommand{hid::kCancel, 0, std::nullopt, Cbor(), {}, 0});
        return UserOutcome::Cancelled;
      }
      if (cmd == hid::kInit) {
        // INIT is answered even while busy. On the broadcast channel it opens a new channel and
        // the command goes on; on the command's own channel it ends the command.
        handle_init(cid, packet);
        if (cid == current_cid) return UserOutcome::Cancelled;
        continue;
      }
      if (cmd == hid::kCancel) continue;
      send_error(cid, hid::kErrChannelBusy);
    }
  }

  // Output.
  void push_locked(const hid::Packet& packet) {
    // The caller holds mutex. Output of a detached key is discarded.
    if (!attached) return;
    for (auto& port : ports) port->push(packet);
  }

  // Splits a message into packets and queues them on the open ports, applying at most one injected
  // fault. The fault is removed when the message starts, so it is spent even if its packet index
  // lies past the last packet.
  void send_message(std::uint32_t cid, std::uint8_t command, std::span<const std::uint8_t> payload, bool faultable) {
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex);
      if (faultable) {
        auto it = std::find_if(faults.begin(), faults.end(), [](const Fault& f) {
          // These three kinds are taken by handle_init and dispatch, so they must stay queued
          // here.
          return f.kind != Fault::Kind::ShortInitReply && f.kind != Fault::Kind::ErrorPacket &&
                 f.kind != Fault::Kind::UnplugDuringCommand;
        });
        if (it != faults.end()) {
          fault = *it;
          faults.erase(it);
        }
      }
    }
    std::uint8_t reply_command = command;
    if (fault && fault->kind == Fault::Kind::WrongCommand) reply_command = fault->code & 0x7F;
    auto packets = hid::fragment(cid, reply_command, payload);
    if (fault && fault->kind == Fault::Kind::ForeignChannel) {
      std::lock_guard lock(mutex);
      // A full copy goes out first on another channel: 0x00C0FFEE becomes 0x01C1FEEF. A client
      // must skip it and wait for its own.
      for (const auto& p : hid::fragment(cid ^ 0x01010101u, command, payload)) push_locked(p);
    }
    for (std::size_t i = 0; i < packets.size(); ++i) {
      int copies = 1;
      // Index 0 is the initialization packet, 1 the first continuation.
      if (fault && fault->packet == i) {
        if (fault->kind == Fault::Kind::DropPacket) copies = 0;
        if (fault->kind == Fault::Kind::DuplicatePacket) copies = 2;
        // Sleeps before taking mutex, so callers can still touch, write or unplug meanwhile.
        if (fault->kind == Fault::Kind::DelayPacket) std::this_thread::sleep_for(fault->delay);
      }
      if (fault && fault->kind == Fault::Kind::DropContinuations && i > 0) copies = 0;
      std::lock_guard lock(mutex);
      for (int c = 0; c < copies; ++c) push_locked(packets[i]);
    }
  }

  void send_error(std::uint32_t cid, std::uint8_t code) {
    send_message(cid, hid::kError, Bytes{code}, /*faultable=*/false);
  }

  // Runs on the worker, which cannot join itself; run returns once it sees stopping, and a later
  // detach or attach joins the thread.
  void unplug_self() {
    std::lock_guard lock(mutex);
    stopping = true;
    close_locked();
  }

  void close_locked() {
    attached = false;
    ++generation;
    for (auto& port : ports) port->close();
    ports.clear();
    inbox.clear();
    inbox_cv.notify_all();
  }

  // The worker.
  void run() {
    while (true) {
      hid::Packet packet;
      {
        std::unique_lock lock(mutex);
        // Wakes at least every 10 ms while idle, so the assembly timeout below is checked without
        // traffic.
        inbox_cv.wait_for(lock, 10ms, [&] { return stopping || !inbox.empty(); });
        if (stopping) return;
        if (!inbox.empty()) {
          packet = std::move(inbox.front());
          inbox.pop_front();
        }
      }
      if (!packet.empty()) handle_packet(packet);
      if (assembling && corvyn::process_clock().now() - assembling_since > 500ms) {
        const std::uint32_t cid = assembling->cid();
        assembling.reset();
        send_error(cid, hid::kErrMsgTimeout);
      }
    }
  }

  bool allocated(std::uint32_t cid) const {
    return std::find(channels.begin(), channels.end(), cid) != channels.end();
  }

  // Sorts a packet by kind and channel. INIT passes before the channel check because it is how a
  // channel is obtained or resynchronised. Other initialization packets need an allocated channel
  // and start a message; continuation packets extend the one being assembled.
  void handle_packet(const hid::Packet& packet) {
    const std::uint32_t cid = hid::packet_cid(packet);
    if (hid::is_init_packet(packet)) {
      const std::uint8_t cmd = packet[4] & 0x7F;
      if (cmd == hid::kInit) return handle_init(cid, packet);
      if (cid == 0 || cid == hid::kBroadcastCid || !allocated(cid)) return send_error(cid, hid::kErrInvalidChannel);
      if (assembling) {
        // Another channel is told busy and the pending message survives; a second start on the
        // same channel throws the pending one away.
        if (assembling->cid() != cid) return send_error(cid, hid::kErrChannelBusy);
        assembling.reset();
        return send_error(cid, hid::kErrInvalidSeq);
      }
      hid::Assembler assembler;
      auto status = assembler.begin(packet);
      // expected() comes from the length in the first packet, so an oversized request is refused
      // before the rest of its data arrives.
      if (assembler.expected() > hid::kMaxMessage) return send_error(cid, hid::kErrInvalidLen);
      if (status == hid::Assembler::Status::Complete) return dispatch(assembler);
      assembling = std::move(assembler);
      assembling_since = corvyn::process_clock().now();
      return;
    }
    if (!assembling || assembling->cid() != cid) return;  // a stray continuation packet
    auto status = assembling->add(packet);
    if (status == hid::Assembler::Status::BadSequence) {
      assembling.reset();
      return send_error(cid, hid::kErrInvalidSeq);
    }
    if (status == hid::Assembler::Status::Complete) {
      // Moved out and cleared first, so neither an INIT during the command nor the timeout in run
      // sees a message still pending.
      hid::Assembler done = std::move(*assembling);
      assembling.reset();
      dispatch(done);
    }
  }

  // Bytes 5 and 6 hold the length, 7 to 14 the client's nonce, which is echoed so the client can
  // recognise its answer on the shared broadcast channel.
  void handle_init(std::uint32_t cid, const hid::Packet& packet) {
    const std::size_t bcnt = (std::size_t{packet[5]} << 8) | packet[6];
    if (bcnt != 8) return send_error(cid, hid::kErrInvalidLen);
    std::uint32_t assigned = cid;
    if (cid == hid::kBroadcastCid) {
      assigned = next_cid++;
      // The 129th broadcast INIT since attach evicts the first channel, whose next command gets
      // kErrInvalidChannel.
      if (channels.size() == kMaxChannels) channels.pop_front();
      channels.push_back(assigned);
    } else if (!allocated(cid)) {
      return send_error(cid, hid::kErrInvalidChannel);
    } else if (assembling && assembling->cid() == cid) {
      assembling.reset();  // INIT on a busy channel resynchronises it
    }
    // The reply is 17 bytes: nonce 8, channel 4, protocol version 1, device version 3,
    // capabilities 1.
    Bytes reply(packet.begin() + 7, packet.begin() + 15);
    for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(static_cast<std::uint8_t>(assigned >> shift));
    reply.push_back(2);  // CTAPHID protocol version
    reply.insert(reply.end(), profile_.device_version.begin(), profile_.device_version.end());
    reply.push_back(profile_.ctaphid_capabilities);
    {
      std::lock_guard lock(mutex);
      auto it = std::find_if(faults.begin(), faults.end(),
                             [](const Fault& f) { return f.kind == Fault::Kind::ShortInitReply; });
      if (it != faults.end()) {
        faults.erase(it);
        // Cuts the capabilities byte off the 17.
        reply.resize(16);
      }
    }
    // Sent on the channel the request used, as the client learns the new one from the body.
    send_message(cid, hid::kInit, reply, /*faultable=*/true);
  }

  std::optional<Fault> take_fault(Fault::Kind kind) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(faults.begin(), faults.end(), [kind](const Fault& f) { return f.kind == kind; });
    if (it == faults.end()) return std::nullopt;
    Fault f = *it;
    faults.erase(it);
    return f;
  }

  void record(LoggedCommand entry) {
    std::lock_guard lock(mutex);
    if (log.size() == kCommandLogCapacity) log.pop_front();
    log.push_back(std::move(entry));
  }

  // Runs one complete message and sends its reply, normally with the same command byte. Requests
  // refused with send_error leave before record and so are absent from the log.
  void dispatch(const hid::Assembler& request) {
    const std::uint32_t cid = request.cid();
    const std::uint8_t cmd = request.command();
    const Bytes& payload = request.payload();
    if (auto f = take_fault(Fault::Kind::ErrorPacket)) return send_error(cid, f->code);
    current_cid = cid;
    armed_unplug = take_fault(Fault::Kind::UnplugDuringCommand);
    Bytes reply;
    bool answer = true;
    LoggedCommand entry{cmd, 0, std::nullopt, Cbor(), payload, 0};
    switch (cmd) {
      case hid::kPing: reply = payload; break;
      case hid::kWink:
        if ((profile_.ctaphid_capabilities & hid::kCapWink) == 0) return send_error(cid, hid::kErrInvalidCmd);
        {
          std::lock_guard lock(mutex);
          ++winks;
        }
        break;
      case hid::kCancel: answer = false; break;  // nothing in progress
      case hid::kMsg: {
        if (!profile_.u2f || (profile_.ctaphid_capabilities & hid::kCapNmsg) != 0)
          return send_error(cid, hid::kErrInvalidCmd);
        U2fRequestInfo info;
        std::uint16_t sw = 0;
        std::optional<Bytes> scripted;
        if (payload.size() >= 2) {
          std::lock_guard lock(mutex);
          scripted = take_scripted(scripted_apdu_replies, payload[1]);
        }
        if (scripted) {
          info = {payload[1], payload.size() > 2 ? payload[2] : std::uint8_t{0}};
          reply = std::move(*scripted);
          // The log takes the status from the last two bytes; a shorter scripted reply logs 0.
          if (reply.size() >= 2) sw = static_cast<std::uint16_t>((reply[reply.size() - 2] << 8) | reply.back());
        } else {
          std::lock_guard lock(state_mutex);
          reply = handle_u2f(*this, payload, info, sw);
        }
        entry.command = info.ins;
        entry.sub_command = info.p1;
        entry.status = sw;
        break;
      }
      case hid::kCbor: {
        if (!profile_.ctap2 || (profile_.ctaphid_capabilities & hid::kCapCbor) == 0)
          return send_error(cid, hid::kErrInvalidCmd);
        if (payload.empty()) return send_error(cid, hid::kErrInvalidLen);
        reply = run_ctap(payload, entry);
        break;
      }
      default: return send_error(cid, hid::kErrInvalidCmd);
    }
    // Done before the reply goes out, so a test that has received it finds the command in the log.
    record(std::move(entry));
    if (armed_unplug) {  // pulled out before the answer left the key
      unplug_self();
      armed_unplug.reset();
      return;
    }
    if (answer) {
      std::lock_guard lock(mutex);
      // Leaving here keeps queued faults for a later reply; send_message would spend one although
      // nothing could be delivered.
      if (stopping) return;
    }
    if (answer) send_message(cid, cmd, reply, /*faultable=*/true);
  }

  // The caller holds mutex. An emptied queue stays in the map, hence both tests.
  static std::optional<Bytes> take_scripted(std::map<std::uint8_t, std::deque<Bytes>>& scripts, std::uint8_t key) {
    auto it = scripts.find(key);
    if (it == scripts.end() || it->second.empty()) return std::nullopt;
    Bytes reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }

  // Checks size and encoding first, then applies the processing delay, then a scripted reply, and
  // last the real handler. An unknown command is refused after the script, so reply_next also
  // works for codes the profile lacks. entry is filled along the way, which gives the log a status
  // on each path.
  Bytes run_ctap(const Bytes& payload, LoggedCommand& entry) {
    const std::uint8_t code = payload[0];
    entry.command = code;
    if (payload.size() > profile_.max_message_size) {  // more than getInfo's maxMsgSize announces
      entry.status = kCtapRequestTooLarge;
      return Bytes{kCtapRequestTooLarge};
    }
    Cbor params = Cbor::map();
    if (payload.size() > 1) {
      auto decoded = decode_cbor(std::span(payload).subspan(1));
      if (!decoded || !decoded->is_map()) {
        entry.status = kCtapInvalidCbor;
        return Bytes{kCtapInvalidCbor};
      }
      params = std::move(*decoded);
      entry.params = params;
    }
    const CtapCommandEntry* command = find_ctap_command(code, profile_);
    if (command != nullptr && command->sub_command_key) {
      if (const Cbor* sub = params.find(*command->sub_command_key); sub != nullptr && sub->is_int())
        entry.sub_command = static_cast<int>(sub->as_int());
    }
    std::chrono::milliseconds delay;
    std::optional<Bytes> forced;
    {
      std::lock_guard lock(mutex);
      delay = processing_delay;
      forced = take_scripted(scripted_replies, code);
    }
    // A delay of 250 ms takes three rounds of 100, 100 and 50 ms. A scripted reply was taken
    // above, so a cancelled command has used it up.
    for (auto waited = 0ms; waited < delay; waited += 100ms) {
      send_message(current_cid, hid::kKeepalive, Bytes{hid::kStatusProcessing}, false);
      if (auto outcome = serve_while_busy(std::min(100ms, delay - waited))) {
        const std::uint8_t status = status_of(*outcome);
        entry.status = status;
        return Bytes{status};
      }
    }
    if (forced) {
      entry.status = forced->empty() ? 0 : (*forced)[0];
      return *forced;
    }
    if (command == nullptr) {
      entry.status = kCtapInvalidCommand;
      return Bytes{kCtapInvalidCommand};
    }
    CtapReply reply;
    {
      // Held for the whole handler, including a wait for the user. touch, inject and receive take
      // the other mutex and still get through.
      std::lock_guard lock(state_mutex);
      reply = command->handler(*this, params);
    }
    entry.status = reply.status;
    Bytes out{reply.status};
    if (reply.status == kCtapOk && reply.body) {
      Bytes body = reply.body->encode();
      out.insert(out.end(), body.begin(), body.end());
    }
    return out;
  }
};

VirtualKey::VirtualKey(Profile profile) : impl_(std::make_unique<Impl>(std::move(profile))) {}

VirtualKey::~VirtualKey() {
  detach();
  if (impl_->worker.joinable()) impl_->worker.join();
}

const Profile& VirtualKey::profile() const { return impl_->profile_; }

// Plugs in after a full stop of the previous run. Only then can the worker's own fields be cleared
// without a lock. Queued users, faults, scripted replies and the log are kept across the power
// cycle.
void VirtualKey::attach(std::string path) {
  detach();
  if (impl_->worker.joinable()) impl_->worker.join();
  {
    std::lock_guard state_lock(impl_->state_mutex);
    impl_->key_state.power_up(corvyn::process_clock().now());
  }
  impl_->channels.clear();
  impl_->assembling.reset();
  impl_->u2f_script.reset();
  impl_->u2f_polls = 0;
  std::lock_guard lock(impl_->mutex);
  impl_->attached = true;
  // Must be cleared before the new thread gets mutex, or run would return at once.
  impl_->stopping = false;
  impl_->path = std::move(path);
  ++impl_->generation;
  // The raw pointer holds because the destructor joins the thread before impl_ is freed.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

void VirtualKey::detach() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->close_locked();
  }
  // Joined after mutex is released, since the worker needs it to see stopping. The id test avoids
  // a thread joining itself.
  if (impl_->worker.joinable() && impl_->worker.get_id() != std::this_thread::get_id()) impl_->worker.join();
}

std::shared_ptr<VirtualPort> VirtualKey::open_port() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->attached) return nullptr;
  auto port = std::make_shared<VirtualPort>(impl_->generation);
  impl_->ports.push_back(port);
  return port;
}

void VirtualKey::close_port(const std::shared_ptr<VirtualPort>& port) {
  port->close();
  std::lock_guard lock(impl_->mutex);
  std::erase(impl_->ports, port);
}

corvyn::Result<void> VirtualKey::receive(std::uint64_t generation, std::span<const std::uint8_t> packet) {
  std::lock_guard lock(impl_->mutex);
  // A writer with an old port gets this error even when the key is plugged in again.
  if (!impl_->attached || generation != impl_->generation) return corvyn::make_error("device disconnected");
  impl_->inbox.emplace_back(packet.begin(), packet.end());
  impl_->inbox_cv.notify_all();
  return {};
}

void VirtualKey::set_user(UserScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->default_user = script;
}

void VirtualKey::queue_user(UserScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued_users.push_back(script);
}

void VirtualKey::touch() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->pending_touches;
  impl_->inbox_cv.notify_all();
}

void VirtualKey::queue_bio_samples(std::vector<std::uint8_t> statuses) {
  std::lock_guard lock(impl_->mutex);
  impl_->bio_samples.insert(impl_->bio_samples.end(), statuses.begin(), statuses.end());
}

corvyn::Result<void> VirtualKey::seed_passkeys(std::size_t count) {
  std::lock_guard lock(impl_->state_mutex);
  KeyState& s = impl_->key_state;
  const auto limit = static_cast<std::size_t>(impl_->profile_.max_resident_credentials);
  // Tested for the whole batch, so it adds all or nothing: with 20 stored and a limit of 25, a
  // count of 6 fails.
  if (s.resident_count() + count > limit)
    return corvyn::make_error("the key stores at most " + std::to_string(limit) + " passkeys");
  for (std::size_t i = 0; i < count; ++i) {
    // Continues the creation count, so a second call goes on with new names; a counter at 4 gives
    // rp-5.example.
    const std::string n = std::to_string(s.created_counter + 1);
    Credential c;
    c.id = random_bytes(32);
    c.rp_id = "rp-" + n + ".example";
    c.rp_name = "Example Site " + n;
    c.rp_id_hash = sha256(as_span(c.rp_id));
    const std::string user = "user-" + n + "@example.com";
    c.user_id = Bytes(user.begin(), user.end());
    c.user_name = user;
    c.user_display_name = "User " + n;
    c.key = KeyPair::generate(kAlgEs256);
    c.discoverable = true;
    c.created = ++s.created_counter;
    s.credentials.push_back(std::move(c));
  }
  return {};
}

void VirtualKey::inject(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(fault);
}

void VirtualKey::fail_next(std::uint8_t ctap_command, std::uint8_t status) { reply_next(ctap_command, Bytes{status}); }

void VirtualKey::reply_next(std::uint8_t ctap_command, Bytes payload) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted_replies[ctap_command].push_back(std::move(payload));
}

void VirtualKey::reply_next_apdu(std::uint8_t ins, Bytes response) {
  // Sent as given, so response must end with its own status word.
  std::lock_guard lock(impl_->mutex);
  impl_->scripted_apdu_replies[ins].push_back(std::move(response));
}

void VirtualKey::break_next_assertion_signature() {
  std::lock_guard lock(impl_->mutex);
  impl_->key_state.break_next_assertion_signature = true;
}

void VirtualKey::clear_up_of_next_assertion() {
  std::lock_guard lock(impl_->mutex);
  impl_->key_state.clear_up_of_next_assertion = true;
}

std::vector<Bytes> VirtualKey::attestation_chain() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->key_state.attestation_chain;
}

void VirtualKey::set_processing_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->processing_delay = delay;
}

std::vector<LoggedCommand> VirtualKey::command_log() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->log.begin(), impl_->log.end()};
}

std::size_t VirtualKey::count_commands(std::uint8_t ctap_command) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const LoggedCommand& c) {
    // The transport test keeps U2F entries out, whose instruction bytes 0x01 and 0x02 overlap with
    // CTAP codes.
    return c.transport == hid::kCbor && c.command == ctap_command;
  }));
}

void VirtualKey::clear_command_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

int VirtualKey::wink_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->winks;
}

bool VirtualKey::plugged() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->attached;
}

std::string VirtualKey::path() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->attached ? impl_->path : std::string();
}

// The getters defined here take state_mutex, so a call waits until a running command ends,
// including one waiting for a touch.
#define VK_STATE_GETTER(type, name, expr)           \
  type VirtualKey::name() const {                   \
    std::lock_guard lock(impl_->state_mutex);       \
    const KeyState& s = impl_->key_state;           \
    return expr;                                    \
  }
VK_STATE_GETTER(bool, pin_set, s.pin_hash.has_value())
VK_STATE_GETTER(int, pin_retries, s.pin_retries)
VK_STATE_GETTER(bool, force_pin_change, s.force_pin_change)
VK_STATE_GETTER(bool, always_uv, s.always_uv)
VK_STATE_GETTER(int, min_pin_length, s.min_pin_length)
VK_STATE_GETTER(std::size_t, resident_credential_count, s.resident_count())
VK_STATE_GETTER(std::size_t, fingerprint_count, s.templates.size())
#undef VK_STATE_GETTER

std::vector<std::string> VirtualKey::fingerprint_names() const {
  std::lock_guard lock(impl_->state_mutex);
  std::vector<std::string> names;
  for (const auto& t : impl_->key_state.templates) names.push_back(t.name);
  return names;
}

corvyn::Result<std::shared_ptr<VirtualKey>> make_virtual_key(const std::string& profile_name) {
  auto profile = profile_by_name(profile_name);
  if (!profile) return corvyn::make_error(profile.error());
  return std::make_shared<VirtualKey>(std::move(*profile));
}

}  // namespace virtual_key
