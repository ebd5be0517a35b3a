#pragma once
// One-time copy of the keys that the sibling programs Orvane and Folivex kept.

namespace vonu {

// Copies the old Anthropic, OpenAI and Gemini keys into the shared store and
// marks each provider in ai.json's "migrated". Nothing in development mode;
// reports nothing. Blocking: run it on a thread of its own.
void migrate_sibling_keys();

}  // namespace vonu
