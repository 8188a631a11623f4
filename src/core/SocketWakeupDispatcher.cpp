/*
 * Construction only hands the base class a name for the pipe.
 */
#include "core/SocketWakeupDispatcher.h"

SocketWakeupDispatcher::SocketWakeupDispatcher()
    : talk_base::PipeDispatcher("SocketWakeupDispatcher") {}
