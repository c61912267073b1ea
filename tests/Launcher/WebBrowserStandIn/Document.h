// The stand-in's document objects, reached by late binding (IDispatch by
// name): the document, element collections, elements, the frames collection
// and frame windows.
#pragma once

#include <memory>

#include "Page.h"

namespace WebBrowserStandIn
{

// A new document object over the page (one reference), or null for no page.
IDispatch* CreateDocument(const std::shared_ptr<Page>& page);

} // namespace WebBrowserStandIn
