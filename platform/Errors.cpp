/*
 * Builds exception messages and keeps numeric codes beside them.
 */
#include "platform/Errors.h"

EInvalidOp::EInvalidOp() : Exception("Invalid floating point operation") {}

EZeroDivide::EZeroDivide() : Exception("Floating point division by zero") {}

EJPEG::EJPEG(int code) : Exception("Erreur JPEG #" + std::to_string(code)), code_(code) {}

// The message lacks the code unless text already contains it.
EHttpProtocolError::EHttpProtocolError(int code, const std::string& text)
    : EHttpError(text), code_(code) {}
