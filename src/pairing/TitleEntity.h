// A group title row of the Wi-Fi pairing window's list: its text and the path of
// its image ("UI/Default/PairingWindow/Title_Saved.png", ".../Title_AP.png").
#pragma once

#include <QString>

class TitleEntity {
 public:
  static constexpr char kSavedImage[] = "UI/Default/PairingWindow/Title_Saved.png";
  static constexpr char kAPImage[] = "UI/Default/PairingWindow/Title_AP.png";

  const QString& Name() const { return m_Name; }
  void setName(const QString& value) { m_Name = value; }
  const QString& Image() const { return m_Image; }
  void setImage(const QString& value) { m_Image = value; }

 private:
  QString m_Name;
  QString m_Image;
};
