/* A stand-in for the encoder bridge that lacks QVx264BridgeEncodeFrame: loading it
 * must fail. */
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int QVx264BridgeInit(const void* param) { return param != NULL ? 0 : -1; }
EXPORT void* QVx264BridgeAlloc(int width, int height) { return NULL; }
EXPORT void QVx264BridgeFree(void* handle) {}
EXPORT int QVx264BridgeSetPlaneBuffer(void* handle, int plane, void* address) { return -1; }
EXPORT uint8_t** QVx264BridgeGetPlaneAddr(void* handle) { return NULL; }
EXPORT void* QVx264BridgeMemMalloc(size_t size) { return NULL; }
EXPORT void QVx264BridgeMemFree(void* buffer) {}
