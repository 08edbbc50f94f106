#pragma once
// A registered operation's kernel for tests that call it with values they fill in by
// hand: values without an operation are bound to this one, so their names resolve.

#include <string_view>

#include "ops/registry.h"

namespace kv::test {

inline OpKernel op_kernel(std::string_view name) {
    const OperationDescriptor* op = find_operation(name);
    return [op](const Image& src, Image& dst, const OpValues& values, const WorkRegion& region,
                const Run& run, std::string& summary) {
        OpValues v = values;
        if (!v.op) v.op = op;
        return op->kernel(src, dst, v, region, run, summary);
    };
}

}  // namespace kv::test
