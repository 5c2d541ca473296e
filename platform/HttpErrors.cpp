/*
 * Hands the text to EHttpError and keeps the status code.
 */
#include "platform/HttpErrors.h"

namespace satview {

EHttpProtocolError::EHttpProtocolError(int code, const std::string& text) : EHttpError(text), code_(code) {}

}  // namespace satview
