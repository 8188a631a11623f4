/*
 * Ties registration to lifetime; the base opens the pipe before the manager sees the dispatcher.
 */
#include "core/QVEventDispatcher.h"

#include "core/QVSocketManager.h"

QVEventDispatcher::QVEventDispatcher(QVSocketManager* manager)
    : talk_base::PipeDispatcher("QVEventDispatcher"), manager_(manager) {
  manager_->Add(this);
}

QVEventDispatcher::~QVEventDispatcher() { manager_->Remove(this); }
