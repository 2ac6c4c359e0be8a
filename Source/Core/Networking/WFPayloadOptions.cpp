/*
 * Stores the caller's body entries by moving them in; nullopt clears them.
 */
#include "Core/Networking/WFPayloadOptions.h"

#include <utility>

void WFPayloadOptions::setBody(std::optional<nlohmann::json> body) { body_ = std::move(body); }
