#include "strip.hpp"

int main(int argc, char **argv)
{
	return mbtrim::run(argc, argv);
}
