#include <memory>

#include "game/catalog/catalog.h"
#include "runtime/psx/host/product_host.h"

int main(int argc, char** argv) {
  // The catalog outlives the host, which borrows it.
  const std::unique_ptr<psx::host::TitleCatalog> catalog = zolte::createCatalog();
  int status = 0;
  {
    psx::host::ProductHost host(*catalog);
    status = host.run(argc, argv);
  }
  return status;
}
