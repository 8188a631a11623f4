// The names of the GUI commands that conference controllers and the conference
// host take, and of the arguments both read.
#pragma once

inline constexpr char kCmdSetAttributes[] = "QV_PBC_CMD_Set_Attributes";
inline constexpr char kCmdStartFeature[] = "QV_PBC_CMD_StartFeature";
inline constexpr char kCmdStopFeature[] = "QV_PBC_CMD_StopFeature";
inline constexpr char kCmdSuspendFeature[] = "QV_PBC_CMD_SuspendFeature";
inline constexpr char kCmdResumeFeature[] = "QV_PBC_CMD_ResumeFeature";
inline constexpr char kCmdSetStreamMode[] = "QV_PBC_CMD_Set_StreamMode";
inline constexpr char kCmdEnableBlankDesktop[] = "QV_PBC_CMD_EnableBlankDesktop";
inline constexpr char kCmdOpenExchange[] = "QV_PBC_CMD_OpenExchange";
inline constexpr char kCmdSetFPS[] = "QV_PBC_CMD_SetFPS";
inline constexpr char kCmdSetBitrate[] = "QV_PBC_CMD_SetBitrate";
inline constexpr char kCmdOpenMsgDataExchange[] = "QV_PBC_CMD_OpenMsgDataExchange";
inline constexpr char kCmdSetHostRoleInfo[] = "QV_PBC_CMD_Set_Host_RoleInfo";

inline constexpr char kArgJoinerID[] = "JoinerID";
inline constexpr char kArgRoleType[] = "RoleType";
inline constexpr char kArgUserName[] = "UserName";
inline constexpr char kArgPassword[] = "Password";
inline constexpr char kArgFirstAuth[] = "FirstAuth";
// In a GUI command's answer: true when its failure is this side's (the peer
// command not sent, its return not come, the command dropped), so that the
// caller tells it from the peer's own code.
inline constexpr char kArgNoReturn[] = "NoReturn";
// Beside "NoReturn": the failure is the controller's end (its wait cut short, the
// command dropped at the end). Its end report follows on its own way to the
// caller, which leaves the outcome to it rather than telling a failure.
inline constexpr char kArgControllerEnding[] = "ControllerEnding";
inline constexpr char kArgFeatureName[] = "FeatureName";
inline constexpr char kArgFeatureID[] = "FeatureID";
