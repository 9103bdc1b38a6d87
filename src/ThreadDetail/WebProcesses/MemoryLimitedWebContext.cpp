#include "ThreadDetail/WebProcesses/MemoryLimitedWebContext.hpp"

namespace quill {

GObjectRef<WebKitWebContext> memoryLimitedWebContext(unsigned limitMB) {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, limitMB);
    // Ended at the limit itself; the engine starts releasing memory from a third of it.
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    // The engine's default of 30 s lets a runaway page take gigabytes before the first check.
    webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
    auto context = GObjectRef<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

}  // namespace quill
