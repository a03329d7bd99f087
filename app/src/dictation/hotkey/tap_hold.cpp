/*
 * A state machine that turns key events and the passing of time into dictation actions. on_event
 * handles presses, releases, Esc and chords; a lone modifier waits in Pending until on_tick, due
 * at pending_deadline, starts the recording. Durations are measured from the shared press instant,
 * which later transitions leave alone. The caller supplies every instant and carries out the
 * returned action; no value means nothing to do.
 */
#include "dictation/hotkey/tap_hold.h"

namespace ravlen::hotkey {

std::string_view action_name(HotkeyAction action) {
  switch (action) {
    case HotkeyAction::StartRecording:
      return "StartRecording";
    case HotkeyAction::StartHandsFree:
      return "StartHandsFree";
    case HotkeyAction::DiscardRecording:
      return "DiscardRecording";
    case HotkeyAction::HandsFree:
      return "HandsFree";
    case HotkeyAction::FinishRecording:
      return "FinishRecording";
    case HotkeyAction::CancelRecording:
      return "CancelRecording";
    case HotkeyAction::EscWarning:
      return "EscWarning";
  }
  return "?";
}

std::string_view event_name(HotkeyEvent event) {
  switch (event) {
    case HotkeyEvent::Pressed:
      return "Pressed";
    case HotkeyEvent::Released:
      return "Released";
    case HotkeyEvent::Esc:
      return "Esc";
    case HotkeyEvent::Chord:
      return "Chord";
  }
  return "?";
}

// The clamp makes a release stamped before its press count as 0 ms, hence as a tap.
Duration elapsed_since(Instant since, Instant now) {
  if (now < since) return Duration::zero();
  return now - since;
}

std::optional<HotkeyAction> TapHoldState::on_tick(Instant now) {
  if (state == State::Pending && key_down && elapsed_since(press, now) >= kLoneModifierDelay) {
    // press is kept, so a tap is still judged from the real key-down: recording starts at 200 ms,
    // and a release at 250 ms turns it hands-free.
    state = State::Holding;
    last_esc.reset();
    return HotkeyAction::StartRecording;
  }
  return std::nullopt;
}

std::optional<Instant> TapHoldState::pending_deadline() const {
  if (state != State::Pending) return std::nullopt;
  return press + kLoneModifierDelay;
}

void TapHoldState::reset() {
  state = State::Idle;
  key_down = false;
  last_esc.reset();
}

std::optional<HotkeyAction> TapHoldState::on_event(HotkeyEvent event, Instant now) {
  switch (event) {
    case HotkeyEvent::Pressed:
      // key_down also outlives a chord or Esc that returned to Idle, so auto-repeat starts no new
      // dictation before the key is released.
      if (key_down) return std::nullopt;  // auto-repeat
      key_down = true;
      switch (state) {
        case State::Idle:
          press = now;
          if (lone_modifier) {
            state = State::Pending;
            return std::nullopt;
          }
          state = State::Holding;
          last_esc.reset();
          return HotkeyAction::StartRecording;
        case State::HandsFree:
          state = State::HandsFreeStopping;
          return std::nullopt;
        default:
          return std::nullopt;
      }

    case HotkeyEvent::Released: {
      key_down = false;
      bool tap = elapsed_since(press, now) < kTapLimit;
      switch (state) {
        case State::Pending:
          if (tap) {
            state = State::HandsFree;
            last_esc.reset();
            return HotkeyAction::StartHandsFree;
          }
          // Reached when no on_tick ran in time: a release at 350 ms still in Pending has recorded
          // nothing, so there is nothing to finish.
          state = State::Idle;
          return std::nullopt;
        case State::Holding:
          if (tap) {
            state = State::HandsFree;
            return HotkeyAction::HandsFree;
          }
          state = State::Idle;
          return HotkeyAction::FinishRecording;
        // No tap test here: press still dates from the first key-down, and a release of any length
        // finishes.
        case State::HandsFreeStopping:
          state = State::Idle;
          return HotkeyAction::FinishRecording;
        default:
          return std::nullopt;
      }
    }

    case HotkeyEvent::Esc:
      if (state == State::Idle || state == State::Pending) return std::nullopt;
      // Esc at 0, 2.5 and 4 s gives warning, warning, cancel: the second is too late and restarts
      // the window, the third comes 1.5 s after it.
      if (last_esc && elapsed_since(*last_esc, now) <= kEscWindow) {
        state = State::Idle;
        last_esc.reset();
        return HotkeyAction::CancelRecording;
      }
      last_esc = now;
      return HotkeyAction::EscWarning;

    case HotkeyEvent::Chord:
      if (state == State::Pending) {
        state = State::Idle;
        return std::nullopt;
      }
      // Hands-free states ignore chords, so typing there does not end the recording.
      if (state != State::Holding) return std::nullopt;
      if (lone_modifier && elapsed_since(press, now) < kLoneModifierChordWindow) {
        state = State::Idle;
        return HotkeyAction::DiscardRecording;
      }
      // A combination has only the 300 ms tap limit, against 1 s for a lone modifier; a chord at
      // 500 ms discards the latter but leaves the former recording.
      if (!lone_modifier && elapsed_since(press, now) < kTapLimit) {
        state = State::Idle;
        return HotkeyAction::CancelRecording;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ravlen::hotkey
