// Result codes of the command layer: the values that travel as "ErrorCode" in
// returns, and the code a service reports to its error observers.
#pragma once

enum QVSError : int {
  kQVSError_OK = 0,
  // An authorised command was not sent or its return was not read.
  kQVSError_PeerUnreachable = 2,
  // An authorised command carried wrong credentials.
  kQVSError_AuthenticationFailed = 4,
  // No local and no global handler took the command.
  kQVSError_Command_HandlerNotFound = 5,
  // A return or an authorised command failed to parse.
  kQVSError_Command_ParseError = 6,
  // Made locally while a LAN message channel is being recovered.
  kQVSError_ChannelRecovering = 10,
  // The peer took no message-transporter channel (a LAN channel set-up).
  kQVSError_VersionIncompatible = 12,
  // OnServiceError's code when the command-receive channel fails or closes.
  kQVSError_CommandChannel = -1000,
};

// The key under which a return map carries one of the codes above.
inline constexpr const char kQVSErrorCodeKey[] = "ErrorCode";
