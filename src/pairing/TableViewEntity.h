// One row of the Wi-Fi pairing window's device/AP list. Type says what Data holds:
// 0 a saved pairing (DeviceSaveEntity), 1 a receiver found on the current network
// (its BelongingsRecordApple), 2 an access point (WiFiEntity), 3 a group title
// (TitleEntity). A new row has an empty name, type 0 and no data.
#pragma once

#include <QString>

#include <memory>
#include <variant>

#include "pairing/DeviceSaveEntity.h"
#include "pairing/TitleEntity.h"
#include "pairing/WiFiEntity.h"

class BelongingsRecordApple;

class TableViewEntity {
 public:
  static constexpr int kSavedPairing = 0;
  static constexpr int kFoundReceiver = 1;
  static constexpr int kAccessPoint = 2;
  static constexpr int kGroupTitle = 3;

  using DataObject = std::variant<std::monostate, std::shared_ptr<DeviceSaveEntity>,
                                  std::shared_ptr<BelongingsRecordApple>, std::shared_ptr<WiFiEntity>,
                                  std::shared_ptr<TitleEntity>>;

  const QString& Name() const { return m_Name; }
  void setName(const QString& value) { m_Name = value; }
  int Type() const { return m_Type; }
  void setType(int value) { m_Type = value; }
  const DataObject& Data() const { return m_Data; }
  void setData(DataObject value) { m_Data = std::move(value); }

  // The data as |T| when it holds one; null otherwise.
  template <typename T>
  std::shared_ptr<T> DataAs() const {
    const auto* held = std::get_if<std::shared_ptr<T>>(&m_Data);
    return held != nullptr ? *held : nullptr;
  }

 private:
  QString m_Name;
  int m_Type = 0;
  DataObject m_Data;
};
