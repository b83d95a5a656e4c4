// Marrisk: the ZIP plug-in library. Its only export is arcPlugin.
#include "frame/plugin_operations.h"
#include "quillon/arc_plugin.h"
#include "zip/marrisk_traits.h"

extern "C" QUILLON_EXPORT int32_t QUILLON_STDCALL arcPlugin(PluginDescriptor *descriptor) {
    return quillon::frame::PluginOperations<quillon::zip::kMarriskTraits>::describe(descriptor);
}
