/*
 * Keeps a list of data services that each bound successfully, and ends one by unbinding it before
 * DeleteWhenIdle, which relies on that unbinding to know whether a channel event still runs.
 */
#include "services/DataManager.h"

#include "services/DataServiceImp.h"

DataManager::DataManager() = default;

DataManager::~DataManager() {
  for (DataServiceImp* service : m_Services) {
    service->Bind(nullptr);
    service->DeleteWhenIdle();
  }
  m_Services.clear();
}

bool DataManager::Init() { return true; }

bool DataManager::AddDataService(QVStreamHub* hub) { return AddDataService(hub, nullptr); }

bool DataManager::AddDataService(QVStreamHub* hub, DataService** out) {
  if (hub == nullptr) return false;
  auto* service = new DataServiceImp();
  if (!service->Bind(hub)) {
    delete service;
    return false;
  }
  m_Services.push_back(service);
  if (out != nullptr) *out = service;
  return true;
}

void DataManager::RemoveDataService(QVStreamHub* hub) {
  for (auto it = m_Services.begin(); it != m_Services.end(); ++it) {
    if ((*it)->GetHub() == hub) {
      DataServiceImp* service = *it;
      // Erased before the unbinding, so the list no longer holds the pointer once DeleteWhenIdle
      // may have deleted the service; the return keeps the loop from using the erased iterator.
      m_Services.erase(it);
      service->Bind(nullptr);
      service->DeleteWhenIdle();
      return;
    }
  }
}

DataService* DataManager::GetDataService(QVStreamHub* /*hub*/) {
  return m_Services.size() == 1 ? m_Services.front() : nullptr;
}
