#pragma once
// A software FIDO2 / U2F security key speaking 64-byte CTAPHID reports. It runs its CTAPHID state machine on
// its own thread while plugged into a VirtualBus, so keep-alives flow in real time while it waits for the
// (scripted) user. Tests steer the user, inject transport faults and read the log of commands that arrived.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvyn/result.h"
#include "virtual_key/cbor.h"
#include "virtual_key/profile.h"

namespace virtual_key {

// What the person at the key does whenever the key waits for a touch (or a finger on the sensor).
struct UserScript {
  enum class Kind { TouchNow, TouchAfterKeepalives, Never, Deny };
  Kind kind = Kind::TouchNow;
  int keepalives = 0;  // TouchAfterKeepalives: keep-alives (U2F: "conditions not satisfied" answers) first

  static UserScript touch_now() { return {Kind::TouchNow, 0}; }
  static UserScript touch_after(int keepalives) { return {Kind::TouchAfterKeepalives, keepalives}; }
  static UserScript never() { return {Kind::Never, 0}; }
  static UserScript deny() { return {Kind::Deny, 0}; }
};

// A one-shot transport fault, applied to the next reply (or request) it concerns.
struct Fault {
  enum class Kind {
    DropPacket,           // packet `packet` of the next reply is never sent
    DelayPacket,          // packet `packet` of the next reply is sent `delay` late
    DuplicatePacket,      // packet `packet` of the next reply is sent twice
    DropContinuations,    // the next reply's continuation packets are never sent
    ForeignChannel,       // the next reply is first sent whole on a channel that is not the requester's
    WrongCommand,         // the next reply carries command byte `code` (with 0x80) instead of the right one
    ShortInitReply,       // the next CTAPHID_INIT reply carries 16 bytes instead of 17
    ErrorPacket,          // the next request is answered with CTAPHID_ERROR `code`
    UnplugDuringCommand,  // the key is pulled out while handling the next request, after `keepalives`
  };
  Kind kind = Kind::DropPacket;
  std::size_t packet = 0;
  std::chrono::milliseconds delay{0};
  std::uint8_t code = 0;
  int keepalives = 0;

  static Fault drop(std::size_t packet) { return {Kind::DropPacket, packet}; }
  static Fault delay_packet(std::size_t packet, std::chrono::milliseconds d) { return {Kind::DelayPacket, packet, d}; }
  static Fault duplicate(std::size_t packet) { return {Kind::DuplicatePacket, packet}; }
  static Fault drop_continuations() { return {Kind::DropContinuations}; }
  static Fault foreign_channel() { return {Kind::ForeignChannel}; }
  static Fault wrong_command(std::uint8_t command) { return {Kind::WrongCommand, 0, {}, command}; }
  static Fault short_init_reply() { return {Kind::ShortInitReply}; }
  static Fault error_packet(std::uint8_t code) { return {Kind::ErrorPacket, 0, {}, code}; }
  static Fault unplug_during_command(int keepalives = 0) { return {Kind::UnplugDuringCommand, 0, {}, 0, keepalives}; }
};

// One request as it arrived.
struct LoggedCommand {
  std::uint8_t transport = 0;             // CTAPHID command: 0x10 CBOR, 0x03 MSG, 0x01 PING, ...
  std::uint8_t command = 0;               // CBOR: the CTAP command byte; MSG: the APDU's INS
  std::optional<int> sub_command;         // clientPIN / bio / credential management / config subcommand; MSG: P1
  Cbor params;                            // the CBOR parameters (null when none)
  Bytes payload;                          // the request payload as received
  std::uint16_t status = 0;               // CTAP status byte, or the U2F status word
};

class VirtualBus;
class VirtualPort;

class VirtualKey {
 public:
  explicit VirtualKey(Profile profile);
  ~VirtualKey();
  VirtualKey(const VirtualKey&) = delete;
  VirtualKey& operator=(const VirtualKey&) = delete;

  const Profile& profile() const;

  // The scripted user.
  void set_user(UserScript script);    // for every wait from now on
  void queue_user(UserScript script);  // for the next wait only, before the default applies again
  void touch();                        // a touch now (ends the current wait, or the next one)
  // Sample statuses of the next fingerprint captures (0 = good); good samples once the queue is empty.
  void queue_bio_samples(std::vector<std::uint8_t> statuses);

  // Stores `count` discoverable credentials as if made on the key (relying parties and users in a fixed
  // pattern: "rp-N.example", "Example Site N", "user-N@example.com"); fails when the key's store would
  // overflow.
  corvyn::Result<void> seed_passkeys(std::size_t count);

  // Faults.
  void inject(Fault fault);
  // The next CBOR request with command byte `ctap_command` is answered with `status` alone.
  void fail_next(std::uint8_t ctap_command, std::uint8_t status);
  // The next CBOR request with command byte `ctap_command` is answered with exactly `payload` (status byte
  // and body as given, malformed or not); the request is logged but not carried out.
  void reply_next(std::uint8_t ctap_command, Bytes payload);
  // The next U2F request with instruction `ins` is answered with `response` (data followed by the status
  // word) instead of being carried out.
  void reply_next_apdu(std::uint8_t ins, Bytes response);
  // The next assertion is signed over other bytes (a well-formed signature that does not verify), or comes
  // with the user-present flag clear.
  void break_next_assertion_signature();
  void clear_up_of_next_assertion();
  // x5c of the packed basic attestation (leaf, intermediate); empty for other profiles.
  std::vector<Bytes> attestation_chain() const;
  // Keep-alives (PROCESSING) for this long before each CBOR reply.
  void set_processing_delay(std::chrono::milliseconds delay);

  // What arrived: the latest 1,024 commands, oldest first.
  std::vector<LoggedCommand> command_log() const;
  std::size_t count_commands(std::uint8_t ctap_command) const;
  void clear_command_log();
  int wink_count() const;

  // State, for assertions in tests.
  bool plugged() const;
  std::string path() const;
  bool pin_set() const;
  int pin_retries() const;
  bool force_pin_change() const;
  bool always_uv() const;
  int min_pin_length() const;
  std::size_t resident_credential_count() const;
  std::size_t fingerprint_count() const;
  std::vector<std::string> fingerprint_names() const;

 private:
  friend class VirtualBus;
  friend class VirtualConnection;
  struct Impl;
  std::unique_ptr<Impl> impl_;

  void attach(std::string path);
  void detach();
  // A new input-report queue for an open connection; nullptr when unplugged.
  std::shared_ptr<VirtualPort> open_port();
  // The connection is closed: its queue gets no more reports.
  void close_port(const std::shared_ptr<VirtualPort>& port);
  // One 64-byte output report from a connection opened in power-up `generation`.
  corvyn::Result<void> receive(std::uint64_t generation, std::span<const std::uint8_t> packet);
};

// A key of the named profile (see profile_names()).
corvyn::Result<std::shared_ptr<VirtualKey>> make_virtual_key(const std::string& profile_name);

}  // namespace virtual_key
