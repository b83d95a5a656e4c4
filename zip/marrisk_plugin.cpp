// Marrisk: the ZIP plug-in library. Its only export is arcPlugin.
#include "quillon/arc_plugin.h"

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *) {
    return 0;
} // not written yet
