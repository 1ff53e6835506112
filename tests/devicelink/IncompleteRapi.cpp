// A remote API library that lacks most entry points: the link must refuse it whole.
#include "platform/rapi/Rapi.h"

extern "C" __attribute__((visibility("default"))) HRESULT CeRapiInitEx(RAPIINIT*) { return S_OK; }
extern "C" __attribute__((visibility("default"))) HRESULT CeRapiUninit() { return S_OK; }
