// Tovrin: the LHA plug-in library. Its only export is arcPlugin.
#include "frame/plugin_operations.h"
#include "lha/tovrin_traits.h"
#include "quillon/arc_plugin.h"

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    return quillon::frame::PluginOperations<quillon::lha::kTovrinTraits>::describe(descriptor);
}
