#pragma once
// The HTTP response reader: to be written.
