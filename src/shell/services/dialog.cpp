/*
 * Turns the page's JSON arguments into request structs, hands them to a DialogPresenter and turns
 * its answer into a reply. Each handler reads its arguments before it calls the presenter and
 * answers with an error if one is bad, so no dialog appears for a bad request. The responder moves
 * into the callback, so the reply goes out when the presenter calls back, which may be long after
 * the handler has returned. Two helpers hold the filter rules: one builds the pattern for an
 * extension, the other completes a saved name.
 */
#include "shell/services/dialog.h"

#include <nlohmann/json.hpp>

#include "shell/services/service_args.h"

namespace tarnel::services {

using nlohmann::json;
using shell::Reply;

// Works byte by byte: "mp4" gives "*.[mM][pP]4". Only ASCII letters get a pair; digits and the
// bytes of other UTF-8 characters pass through as they are, so those still match in one case only.
std::string case_insensitive_glob(std::string_view extension) {
    // Without this, "*" would be escaped below to "*.[*]" and match only names that end in a
    // literal ".*".
    if (extension == "*" || extension.empty()) return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            // ASCII cases lie 32 apart. The lower case letter goes first whatever was given, so
            // "pdf" and "PDF" yield the same pattern.
            const char other = lower ? static_cast<char>(c - 32) : static_cast<char>(c + 32);
            pattern += '[';
            pattern += lower ? c : other;
            pattern += lower ? other : c;
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';  // a literal inside a one-character set
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// With a first extension of "pdf", "/a/report" becomes "/a/report.pdf" and "/a/report.txt" stays.
// Without filters, or when the filter's first extension is empty or "*", there is nothing to add.
std::string with_filter_extension(std::string path, const std::vector<DialogFilter>& filters,
                                  int filter_index) {
    if (filters.empty()) return path;
    // An index past the end counts like -1. The sign is tested before the cast, which would turn
    // -1 into a huge number; index 0 exists because the empty list has returned above.
    const std::size_t index = filter_index >= 0 && static_cast<std::size_t>(filter_index) < filters.size()
                                  ? static_cast<std::size_t>(filter_index)
                                  : 0;
    const auto& exts = filters[index].extensions;
    if (exts.empty() || exts.front().empty() || exts.front() == "*") return path;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    if (name_start >= path.size()) return path;  // a folder, not a file name
    // Only a dot inside the file name counts. In "/a.b/report" the dot lies before name_start, and
    // in "/a/.notes" it is the name's first character, so both get the extension. A name that ends
    // in a dot is left alone.
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > name_start) return path;
    return path + "." + exts.front();
}

namespace {

// Missing or null means no filters. Otherwise one bad item fails the whole argument, so a dialog
// never gets part of a list.
Result<std::vector<DialogFilter>> read_filters(const ServiceArgs& args) {
    std::vector<DialogFilter> filters;
    using tarnel::json::Kind;
    const auto* list = args.find("filters");
    if (!list || list->kind() == Kind::Null) return filters;
    if (list->kind() != Kind::Array) return fail(args.invalid("filters", "invalid type, expected a sequence"));
    const std::string bad = args.invalid("filters", "expected struct DialogFilter {name, extensions}");
    // An array kept as bytes is not walked through elements(). An empty one is simply an empty
    // list; any other cannot hold filter objects.
    if (list->is_byte_array()) {
        if (list->array_size() > 0) return fail(bad);
        return filters;
    }
    for (const auto& item : list->elements()) {
        const auto* name = item.kind() == Kind::Object ? item.find("name") : nullptr;
        const auto* exts = item.kind() == Kind::Object ? item.find("extensions") : nullptr;
        if (!name || name->kind() != Kind::String || !exts || exts->kind() != Kind::Array) return fail(bad);
        DialogFilter filter{name->string(), {}};
        // The same two array forms as above. An empty list is accepted and gives a filter without
        // extensions.
        if (exts->is_byte_array() && exts->array_size() > 0)
            return fail(args.invalid("filters", "extensions must be strings"));
        if (!exts->is_byte_array())
            for (const auto& ext : exts->elements()) {
                if (ext.kind() != Kind::String) return fail(args.invalid("filters", "extensions must be strings"));
                filter.extensions.push_back(ext.string());
            }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

void register_dialog_service(shell::ServiceTable& table, DialogPresenter& presenter) {
    table.add("dialog/open", [&presenter](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "open");
        if (!args) return respond(fail(args.error()));
        OpenDialogRequest request;
        auto title = args->optional_text("title");
        auto multiple = args->optional_bool("multiple");
        auto directory = args->optional_bool("directory");
        auto default_path = args->optional_text("defaultPath");
        auto filters = read_filters(*args);
        // Each pointer is null for an argument that was read well, so error() is never asked of a
        // result that holds a value. When several are bad, the order of this list decides which
        // one is reported. Past the loop every result can be dereferenced.
        for (const std::string* err : {title ? nullptr : &title.error(), multiple ? nullptr : &multiple.error(),
                                       directory ? nullptr : &directory.error(),
                                       default_path ? nullptr : &default_path.error(),
                                       filters ? nullptr : &filters.error()})
            if (err) return respond(fail(*err));
        request.title = *title;
        request.multiple = multiple->value_or(false);
        request.directory = directory->value_or(false);
        request.default_path = *default_path;
        request.filters = std::move(*filters);
        // Copied out because the callback may run after the request is gone. It fixes the shape of
        // the answer: with "multiple" a single picked path still comes back as an array.
        const bool many = request.multiple;
        presenter.open(request, [many, respond = std::move(respond)](std::optional<DialogChoice> choice) {
            if (!choice || choice->paths.empty()) return respond(Reply::null());
            if (many) return respond(Reply::json(json_dump(json(choice->paths))));
            respond(Reply::json(json_text(choice->paths.front())));
        });
    });
    table.add("dialog/save", [&presenter](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "save");
        if (!args) return respond(fail(args.error()));
        auto title = args->optional_text("title");
        auto default_path = args->optional_text("defaultPath");
        auto filters = read_filters(*args);
        for (const std::string* err : {title ? nullptr : &title.error(),
                                       default_path ? nullptr : &default_path.error(),
                                       filters ? nullptr : &filters.error()})
            if (err) return respond(fail(*err));
        SaveDialogRequest request{*title, *default_path, std::move(*filters)};
        // The callback needs the filters after the request is gone, and the choice's filter_index
        // counts in this same list, so it must keep its order.
        auto kept_filters = request.filters;
        presenter.save(request, [filters = std::move(kept_filters),
                                 respond = std::move(respond)](std::optional<DialogChoice> choice) {
            if (!choice || choice->paths.empty()) return respond(Reply::null());
            respond(Reply::json(
                json_text(with_filter_extension(choice->paths.front(), filters, choice->filter_index))));
        });
    });
    table.add("dialog/message", [&presenter](shell::Call call, shell::Responder respond) {
        auto args = ServiceArgs::parse(call, "message");
        if (!args) return respond(fail(args.error()));
        auto title = args->optional_text("title");
        auto message = args->text("message");
        auto kind = args->optional_text("kind");
        for (const std::string* err : {title ? nullptr : &title.error(), message ? nullptr : &message.error(),
                                       kind ? nullptr : &kind.error()})
            if (err) return respond(fail(*err));
        // The kind is passed on unchecked; what an unknown one looks like is up to the presenter.
        MessageDialogRequest request{*title, *message, kind->value_or("info")};
        presenter.message(request, [respond = std::move(respond)] { respond(Reply::null()); });
    });
}

}  // namespace tarnel::services
