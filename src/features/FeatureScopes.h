// Scopes the features hold while they build and start their pipelines, and the
// way to the controller's property sheet.
//
// FeatureBoardScope publishes a feature board as the calling thread's
// "QVFeatureBulletinBoard" object for the scope, unless it is published there
// already (the outer scope then withdraws it): the pipeline's stages read it while
// they are made.
//
// FeatureOwnerScope makes the feature's owner thread (the controller's) the
// calling thread's current thread for the scope, so that streamers and their
// stages take it as their owner, and puts the former one back.
//
// Threading: each scope acts on the calling thread only.
#pragma once

#include "base/Thread.h"
#include "base/ThreadManager.h"
#include "core/FacilityRegistry.h"
#include "core/QVPropertySheet.h"
#include "domain/QVPlayerBulletinBoard.h"
#include "player/QVFeatureBulletinBoard.h"

// The controller's property sheet of a feature board; null without one.
inline QVPropertySheet* FeaturePropertySheet(QVFeatureBulletinBoard& board) {
  return board.PlayerBoard != nullptr ? board.PlayerBoard->m_PropertySheet : nullptr;
}

class FeatureBoardScope {
 public:
  explicit FeatureBoardScope(QVFeatureBulletinBoard* board) {
    FacilityRegistry* registry = DefaultFacilityRegistry();
    if (registry->GetThreadObject(kQVFeatureBulletinBoardObjectName) != board) {
      published_ = registry->SetThreadObject(kQVFeatureBulletinBoardObjectName, board);
    }
  }
  ~FeatureBoardScope() {
    if (published_) {
      DefaultFacilityRegistry()->RemoveThreadObject(kQVFeatureBulletinBoardObjectName);
    }
  }
  FeatureBoardScope(const FeatureBoardScope&) = delete;
  FeatureBoardScope& operator=(const FeatureBoardScope&) = delete;

 private:
  bool published_ = false;
};

class FeatureOwnerScope {
 public:
  explicit FeatureOwnerScope(talk_base::Thread* owner)
      : saved_(talk_base::ThreadManager::CurrentThread()) {
    talk_base::ThreadManager::SetCurrent(owner);
  }
  ~FeatureOwnerScope() { talk_base::ThreadManager::SetCurrent(saved_); }
  FeatureOwnerScope(const FeatureOwnerScope&) = delete;
  FeatureOwnerScope& operator=(const FeatureOwnerScope&) = delete;

 private:
  talk_base::Thread* const saved_;
};
