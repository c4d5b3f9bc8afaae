// A PDF written out from its objects' texts, with a correct cross-reference
// table: small documents for the tests that send one through a command.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarnel::testing {

// Objects numbered from 1 in order; object 1 is the catalog.
inline std::string pdf_of_objects(const std::vector<std::string>& objects, const std::string& header = "%PDF-1.7\n") {
    std::string pdf = header;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace tarnel::testing
