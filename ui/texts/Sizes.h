// How byte counts show: in the lists' size columns, the queue's rows and its question about an existing
// target. Pure.
#pragma once

#include <QString>
#include <cstdint>

// A byte count as people read it: "0 B", "1023 B", "1.5 KiB", "256.0 MiB"; empty for an unknown size.
QString HumanSize(std::int64_t Bytes);
// The exact count for a tooltip: "268,435,456 bytes".
QString ExactSize(std::int64_t Bytes);
