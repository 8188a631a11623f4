/*
 * initWith and Deinit return no value because ThrowMustOverride leaves by throwing, so a subclass
 * must override each operation that its callers use.
 */
#include "media/AudioRender.h"

#include "media/InternalInconsistencyException.h"

AudioRender* AudioRender::initWith(int) { ThrowMustOverride("initWith"); }
bool AudioRender::Deinit() { ThrowMustOverride("Deinit"); }
void AudioRender::Start() { ThrowMustOverride("Start"); }
void AudioRender::Stop() { ThrowMustOverride("Stop"); }
void AudioRender::Suspend() { ThrowMustOverride("Suspend"); }
void AudioRender::Resume() { ThrowMustOverride("Resume"); }
void AudioRender::Render(void*, unsigned) { ThrowMustOverride("Render"); }
