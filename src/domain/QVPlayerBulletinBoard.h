// The record of the local player identity: what the domains advertise and the
// broker sends about this computer. The player's own board is the process-wide one
// (GetPlayerBulletinBoard); each playback controller keeps a copy of it with a
// property sheet of its own.
//
// Ownership: the board does not own its property sheet (the controller that gave
// its copy a sheet owns it). The process-wide pointer does not own the board: the
// player installs its board when it is made and clears the pointer when it dies.
//
// Threading: the facade fills the player's board during start-up, before the
// domains read it; afterwards the board is read from any thread and written only
// through the player's configuration changes (supported features). The process-wide
// pointer itself is atomic.
#pragma once

#include <cstdint>
#include <string>

class QVPropertySheet;

struct QVPlayerBulletinBoard {
  static constexpr int32_t kDeviceTypeUnset = 0xFFFF;
  static constexpr int kUserIdLength = 16;
  static constexpr int kExtValueCount = 9;
  static constexpr int kExtStringCount = 5;

  // Sent as DeviceID in authentication and discovery (low 16 bits); 0xFFFF until
  // the facade sets 5.
  int32_t m_DeviceType = kDeviceTypeUnset;
  // Copied into PeerName of a direct play's authentication request.
  std::string m_Name;
  // QVFeatureID bits derived from the player's configuration.
  uint32_t m_SupportedFeatures = 0;
  std::string m_HostName;
  // A controller's copy gets the peer's DeviceID from the authentication answer.
  int32_t m_PeerDeviceType = 0;
  // Null in the player's board; a controller's copy points to the controller's.
  QVPropertySheet* m_PropertySheet = nullptr;
  // The user's UUID.
  uint8_t m_UserID[kUserIdLength] = {};
  // Copied from the receiver's record by a receive-only play.
  uint32_t m_WantedFeature = 0;
  int32_t m_ReceiverDeviceType = 0;
  int32_t m_Reserved = 0;
  // Word 0 the receiver's IPv4 address, words 1 to 8 its extended values.
  uint32_t m_ExtValues[kExtValueCount] = {};
  std::string m_ExtStrings[kExtStringCount];
  bool m_ExtFlag = false;
};

// The running player's board; null before the player is made and after it dies.
QVPlayerBulletinBoard* GetPlayerBulletinBoard();
// Makes |board| the process-wide board (null clears it); returns the one it
// replaces. The player calls it from its constructor and destructor.
QVPlayerBulletinBoard* SetPlayerBulletinBoard(QVPlayerBulletinBoard* board);
// A copy of the running player's host name; empty when there is no board.
std::string GetLocalHostName();
