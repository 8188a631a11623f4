// Keeps the library non-empty while it is being filled.
namespace qv_player_placeholder {}
