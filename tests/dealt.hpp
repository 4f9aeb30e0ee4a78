#pragma once

// A set dealt the plain way, that the dealer is checked against in the tests
// and the fuzz target: the bytes of every word of set.swap reversed, then chip
// c holding every lanes-th byte of its bank, from its lane on. Bytes is
// std::string or a vector of bytes; no gtest here, for the fuzz target.

#include "chips.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

template <class Bytes>
std::vector<Bytes> dealt(Bytes image, const mbtrim::layout &set)
{
	if (set.swap)
		for (std::size_t i = 0; i + set.swap <= image.size(); i += set.swap)
			std::reverse(image.begin() + static_cast<std::ptrdiff_t>(i),
			             image.begin() + static_cast<std::ptrdiff_t>(i + set.swap));
	std::vector<Bytes> chips(set.chips);
	for (std::size_t c = 0; c < set.chips; ++c)
		for (std::size_t j = 0; j < set.chip; ++j) {
			std::size_t at = c / set.lanes * set.bank() + j * set.lanes + c % set.lanes;
			if (at < image.size())
				chips[c].push_back(image[at]);
		}
	return chips;
}
