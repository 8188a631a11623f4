// Shared by the Wi-Fi pairing window's tests: a resource root with every image of
// the window drawn in a colour of its own (so a test can tell which image a
// control holds), a window, and a scene host whose answers the test sets.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "ui/BasicWifiPairingSceneController.h"
#include "ui/SkinTestRig.h"
#include "ui/WifiPairingPanel.h"

namespace wifipairingtest {

// Every image file of the window, under "UI/Default/PairingWindow/".
inline const std::vector<std::string>& ImageNames() {
  static const std::vector<std::string> names = {
      "Button.png",    "Button_O.png",   "Button_P.png",    "Button_D.png",   "Exit.png",
      "Exit_O.png",    "Exit_P.png",     "Minimize.png",    "Minimize_O.png", "Minimize_P.png",
      "Refresh.png",   "Refresh_O.png",  "Refresh_P.png",   "Refresh_D.png",  "Trash.png",
      "Trash_O.png",   "Trash_P.png",    "Trash_D.png",     "SerchIP.png",    "SerchIP_O.png",
      "SerchIP_P.png", "SerchIP_D.png",  "WifiPairing_2_bg_small.png",           "WifiPairing_2_bg.png"};
  return names;
}

// The colour the rig draws image |index| of ImageNames() in.
inline QColor ImageColour(size_t index) {
  const int i = static_cast<int>(index);
  return QColor(20 + 9 * i, 240 - 8 * i, (60 + 47 * i) % 256);
}

// The file an image was loaded from, by its colour; "" for none, "?" for another.
inline std::string ImageName(const QImage& image) {
  if (image.isNull()) return "";
  const QRgb pixel = image.pixel(0, 0);
  for (size_t i = 0; i < ImageNames().size(); ++i) {
    if (qRed(pixel) == ImageColour(i).red() && qGreen(pixel) == ImageColour(i).green() &&
        qBlue(pixel) == ImageColour(i).blue()) {
      return ImageNames()[i];
    }
  }
  return "?";
}

class FakeSceneHost final : public WifiPairingSceneHost {
 public:
  WifiPairingPanel* Panel() const override { return panel; }
  int deviceType() const override { return type; }
  int wifiPwd() const override { return pwd; }
  int deviceLoginCode() const override { return loginCode; }

  WifiPairingPanel* panel = nullptr;
  int type = 0;
  int pwd = 1;
  int loginCode = 1;
};

class WifiPairingRig : public uitest::SkinTestRig {
 protected:
  void SetUp() override {
    SkinTestRig::SetUp();
    for (size_t i = 0; i < ImageNames().size(); ++i) {
      QImage image(4, 4, QImage::Format_ARGB32);
      image.fill(ImageColour(i));
      WriteImage("UI/Default/PairingWindow/" + ImageNames()[i], image);
    }
    panel_ = std::make_unique<WifiPairingPanel>();
    host_.panel = panel_.get();
  }
  void TearDown() override {
    panel_.reset();
    SkinTestRig::TearDown();
  }

  void WriteSkin(const std::string& sections) { WritePacked("UI/Default/Positions.dat", sections); }
  void RemoveFile(const std::string& relative) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(root_) / relative, ignored);
  }

  std::unique_ptr<WifiPairingPanel> panel_;
  FakeSceneHost host_;
};

}  // namespace wifipairingtest
