// apply: runs any registered operation on a file, as the menu would on an open image.

#include <fmt/format.h>

#include <cstdio>

#include "commands.h"
#include "core/numbers.h"
#include "image/slot_ops.h"
#include "process/frame.h"

namespace kv::cli {
namespace {

std::vector<double> parse_list(const std::string& text) {
    std::vector<double> values;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        auto v = parse_double(text.substr(start, end - start), false);
        if (!v) return {};
        values.push_back(*v);
        start = end + 1;
    }
    return values;
}

void list_operations() {
    for (const OperationDescriptor& op : operations()) {
        std::string params;
        for (const ParamSpec& p : op.params)
            params += fmt::format(" {}={}..{}", p.key, p.min, p.max);
        if (op.slider3_max > 0) params += fmt::format(" percent=0..{}", op.slider3_max);
        if (op.per_plane_values) params += " --values v[,v,v]";
        std::printf("%-28s %-45s%s%s\n", std::string(op.name).c_str(),
                    plain_caption(op.caption).c_str(), params.c_str(),
                    op.kernel ? "" : "  (not available yet)");
    }
}

}  // namespace

void add_apply_command(CLI::App& app, Common& common, int& exit_code) {
    auto* cmd = app.add_subcommand("apply", "Run an operation on a file and save the result");
    struct Args {
        std::string in, out, op, values, region;
        std::vector<std::string> sets;
        int bitpix = 0;
        bool list = false;
    };
    static Args a;
    cmd->add_option("input", a.in, "file to read");
    cmd->add_option("output", a.out, "file to write (format by extension)");
    cmd->add_option("--op", a.op, "operation name (see --list)");
    cmd->add_option("--set", a.sets, "parameter value, key=value (repeatable)");
    cmd->add_option("--values", a.values, "values of per-plane commands: v or r,g,b");
    cmd->add_option("--region", a.region, "work region x0,y0,x1,y1 (inclusive)");
    cmd->add_option("--bitpix", a.bitpix, "FITS depth of the output")
        ->check(CLI::IsMember({16, 32, -32}));
    cmd->add_flag("--list", a.list, "list the operations and their parameters");
    cmd->callback([&] {
        if (a.list) {
            list_operations();
            return;
        }
        auto fail = [&](int code, const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            exit_code = code;
        };
        if (a.in.empty() || a.out.empty() || a.op.empty())
            return fail(2, "apply needs INPUT OUTPUT --op NAME (see apply --list)");
        const OperationDescriptor* op = find_operation(a.op);
        if (!op) return fail(2, "unknown operation: " + a.op + " (see apply --list)");
        ConsoleHost host;
        Workbench wb(host);
        if (!setup_workbench(wb, common)) return fail(2, "unusable settings");
        OpValues values = initial_values(*op, wb.settings);
        for (const std::string& set : a.sets) {
            size_t eq = set.find('=');
            auto v = eq == std::string::npos ? std::nullopt : parse_double(set.substr(eq + 1), false);
            std::string key = set.substr(0, eq);
            int index = -1;
            for (size_t i = 0; i < op->params.size(); ++i)
                if (op->params[i].key == key) index = int(i);
            if (key == "percent" && op->slider3_max > 0) index = 2;
            if (index < 0 || !v) return fail(2, "bad --set " + set + " for " + a.op);
            values.p[size_t(index)] = *v;
        }
        if (!a.values.empty()) {
            auto list = parse_list(a.values);
            if (list.size() != 1 && list.size() != 3) return fail(2, "bad --values " + a.values);
            for (size_t i = 0; i < 3; ++i) values.plane_values[i] = list[list.size() == 1 ? 0 : i];
        }
        if (Status s = load_into_slot(wb, a.in); !s)
            return fail(1, a.in + ": " + error_text(s));
        set_whole_image_region(wb, 1);
        if (!a.region.empty()) {
            auto r = parse_list(a.region);
            if (r.size() != 4) return fail(2, "bad --region " + a.region);
            wb.work_region = {int(r[0]), int(r[1]), int(r[2]), int(r[3])};
            clamp_work_region(wb, 1);
        }
        auto result = run_operation(wb, 1, *op, values);
        if (!result) return fail(1, a.op + ": " + error_text(result.status()));
        if (Status s = save_slot(wb, *result, a.out, a.bitpix); !s)
            return fail(1, a.out + ": " + error_text(s));
    });
}

}  // namespace kv::cli
