#include "platform/HttpErrors.h"

EHttpProtocolError::EHttpProtocolError(int code, const std::string& text) : EHttpError(text), code_(code) {}
