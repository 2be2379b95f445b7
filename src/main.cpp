#include "src/service.hpp"

int main(int argc, char** argv) { return tarvik::run_service(argc, argv); }
