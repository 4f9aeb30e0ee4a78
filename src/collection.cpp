/*
 * Walks one operand depth first, handing out an entry per call. The constructor either stores a
 * single result or lists the top folder; next gives that result first, then works from a stack of
 * open folders. Entries share ownership of their folder, so it outlives its level.
 */
#include "collection.hpp"

namespace mbtrim {

std::string below(const std::string &folder, const std::string &name)
{
	// An empty folder still gets a separator: "" and "b" give "/b" where that comes first.
	bool ends = !folder.empty() && platform::separators.find(folder.back()) != std::string::npos;
	return folder + (ends ? "" : std::string(1, platform::separators[0])) + name;
}

collection_walk::collection_walk(const char *operand)
{
	platform::folder dir;
	// Any failure to open leaves the operand to be read as a file.
	if (std::string_view(operand) == "-" || platform::open_folder(operand, dir)) {
		first_ = collected{.shown = operand, .name = operand};
		return;
	}
	collected c;
	auto held = std::make_shared<const platform::folder>(std::move(dir));
	if (!enter(held, operand, c))
		first_ = c;
}

// Lists a folder to walk it next; false, with c telling why, where it cannot.
bool collection_walk::enter(const std::shared_ptr<const platform::folder> &dir,
                            const std::string &shown, collected &c)
{
	level l{.dir = dir, .shown = shown};
	if (std::error_code ec = platform::list_folder(*dir, l.entries)) {
		c = {.shown = shown, .unreadable = ec};
		return false;
	}
	levels_.push_back(std::move(l));
	return true;
}

bool collection_walk::next(collected &c)
{
	if (first_) {
		c = std::move(*first_);
		first_.reset();
		return true;
	}
	while (!levels_.empty()) {
		// Taken afresh each turn: enter may reallocate levels_, leaving l and e dangling.
		level &l = levels_.back();
		if (l.at == l.entries.size()) {
			levels_.pop_back();
			continue;
		}
		const platform::folder_entry &e = l.entries[l.at++];
		c = {.shown = below(l.shown, e.name), .dir = l.dir, .name = e.name};
		if (e.kind == platform::entry_kind::file)
			return true;
		if (e.kind != platform::entry_kind::subfolder) {
			c.passed = e.kind;
			return true;
		}
		// The operand's folder counts too, so 127 levels fit below it.
		if (levels_.size() >= folders_deepest) {
			c.too_deep = true;
			return true;
		}
		platform::folder sub;
		if (std::error_code ec = platform::open_subfolder(*l.dir, e.name, sub)) {
			c.unreadable = ec;
			return true;
		}
		std::string shown = c.shown;
		if (!enter(std::make_shared<const platform::folder>(std::move(sub)), shown, c))
			return true;
	}
	return false;
}

}  // namespace mbtrim
