/*
 * Stubs that pass their own name to ThrowMustOverride. Those with a result type have no return
 * statement, so they rely on that call never returning. Both GetRenderView overloads report the
 * same name, so the message does not tell them apart.
 */
#include "media/VideoFrameRender.h"

#include "media/InternalInconsistencyException.h"

bool VideoFrameRender::Init(const QVSRect&) { ThrowMustOverride("Init"); }
void VideoFrameRender::Start() { ThrowMustOverride("Start"); }
void VideoFrameRender::Stop() { ThrowMustOverride("Stop"); }
void VideoFrameRender::Suspend() { ThrowMustOverride("Suspend"); }
void VideoFrameRender::Resume() { ThrowMustOverride("Resume"); }
void VideoFrameRender::PrepareRenderingImage(ImageData*) {
  ThrowMustOverride("PrepareRenderingImage");
}
bool VideoFrameRender::RenderFrame(ImageData*) { ThrowMustOverride("RenderFrame"); }
MacDisplayView* VideoFrameRender::GetRenderView() { ThrowMustOverride("GetRenderView"); }
MacDisplayView* VideoFrameRender::GetRenderView(RenderHostView*) {
  ThrowMustOverride("GetRenderView");
}
bool VideoFrameRender::Restart() { ThrowMustOverride("Restart"); }
