// Classes of the package are ordinary Python classes: made with type(name, bases,
// namespace) (or a given metaclass), C++ callables as methods, state in ordinary
// instance attributes. So pickling, copy.copy, subclassing and overriding all
// behave as analysts expect. C++ keeps no hidden per-instance state.
#pragma once
#include "velmora/py/signature.hpp"

namespace vpy {

class ClassBuilder {
public:
    ClassBuilder(py::module_ module, std::string name, std::string doc = {});

    ClassBuilder& bases(py::tuple bases);
    ClassBuilder& metaclass(py::object meta);
    // An instance method; the first parameter is the instance ("self").
    ClassBuilder& method(const std::string& name, std::vector<Param> params, Impl impl,
                         const std::string& doc = {});
    ClassBuilder& staticmethod(const std::string& name, std::vector<Param> params, Impl impl,
                               const std::string& doc = {});
    // The first parameter is the class ("cls").
    ClassBuilder& classmethod(const std::string& name, std::vector<Param> params, Impl impl,
                              const std::string& doc = {});
    // A read-only property computed from the instance.
    ClassBuilder& property(const std::string& name, std::function<py::object(py::handle)> getter,
                           const std::string& doc = {});
    ClassBuilder& attr(const std::string& name, py::object value);

    // Creates the class, publishes it on the module and returns it.
    py::object finish();

private:
    py::object function(const std::string& name, std::vector<Param> params, Impl impl,
                        const std::string& doc, bool is_method);
    py::module_ module_;
    std::string name_;
    py::tuple bases_;
    py::object metaclass_;
    py::dict ns_;
};

}  // namespace vpy
