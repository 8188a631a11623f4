/*
 * Chooses the texts for error and question alerts from the panel's loaded texts; only ShowOVCError
 * displays anything.
 */
#include "ui/OVCErrorAlert.h"

#include <map>

namespace qvui {

std::optional<ShellAlerts::Alert> OVCErrorAlert(int32_t code, const PanelTexts& texts, bool admin) {
  if (code == 0) return std::nullopt;
  ShellAlerts::Alert alert;
  const auto text = texts.ErrorTexts.find(code);
  // Both conditions must hold: a code from -8 to -1 without a loaded text gets the general alert
  // below.
  if (code >= -8 && code <= -1 && text != texts.ErrorTexts.end()) {
    alert.messageText = code == -8 ? texts.Warning : texts.Error;
    // Joined without separators: for -3 the result is ErrorCode, "-3", then the text, so any
    // spacing must come from the texts.
    alert.informativeText = texts.ErrorCode + QString::number(code) + text->second;
    return alert;
  }
  alert.messageText = texts.Error;
  alert.informativeText =
      code == -10 && !admin ? QStringLiteral("Error Code : Send command failed!!!") : texts.Error;
  return alert;
}

bool ShowOVCError(int32_t code, const PanelTexts& texts, bool admin) {
  const std::optional<ShellAlerts::Alert> alert = OVCErrorAlert(code, texts, admin);
  if (!alert) return false;
  ShellAlerts::ShowSessionModal(*alert);
  return true;
}

ShellAlerts::Alert QuestionAlert(const PanelTexts& texts, const QString& question) {
  ShellAlerts::Alert alert;
  alert.messageText = texts.Warning;
  alert.informativeText = question;
  alert.buttons = {texts.Yes, texts.No};
  return alert;
}

}  // namespace qvui
