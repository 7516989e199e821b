// The built-in material table and the averaged material of a structure.
#pragma once

#include <array>
#include <string_view>

namespace tarvik::implantation {

struct Material {
    std::string_view key;
    double z;
    double a;        // g/mol
    double density;  // g/cm^3
    std::string_view name;
};

inline constexpr std::array<Material, 17> material_table{{
    {"CuO", 29.5, 63.5, 6.4, "Cupric Oxide"},
    {"MnSi", 25.0, 55.8, 5.9, "Manganese Silicide"},
    {"Fe", 26.0, 55.85, 7.87, "Iron"},
    {"Cu", 29.0, 63.55, 8.96, "Copper"},
    {"Si", 14.0, 28.09, 2.33, "Silicon"},
    {"Ge", 32.0, 72.63, 5.32, "Germanium"},
    {"GaAs", 32.0, 72.63, 5.32, "Gallium Arsenide"},
    {"YBCO", 30.0, 88.5, 6.3, "YBa2Cu3O7"},
    {"La2CuO4", 30.0, 85.0, 7.0, "Lanthanum Cuprate"},
    {"NaF", 11.0, 21.0, 2.56, "Sodium Fluoride"},
    {"KCl", 18.0, 74.5, 1.98, "Potassium Chloride"},
    {"TiO2", 24.0, 64.0, 4.23, "Rutile"},
    {"Al2O3", 20.0, 51.0, 3.95, "Sapphire"},
    {"MgB2", 12.0, 27.7, 2.63, "Magnesium Diboride"},
    {"BaFe2As2", 34.0, 107.0, 6.0, "Barium Iron Arsenide"},
    {"graphite", 6.0, 12.0, 2.2, "Graphite"},
    {"water", 7.4, 18.0, 1.0, "Water"},
}};

// Site-averaged Z and A, each site weighted by |oxidation state| when its
// species has one (by 1 otherwise); Z 14 and A 28 when the weights sum to zero.
class SiteAverage {
public:
    void add(double z, double a, double weight) {
        total_z_ += z * weight;
        total_a_ += a * weight;
        total_weight_ += weight;
    }
    double z() const { return total_weight_ > 0.0 ? total_z_ / total_weight_ : 14.0; }
    double a() const { return total_weight_ > 0.0 ? total_a_ / total_weight_ : 28.0; }

private:
    double total_z_ = 0.0;
    double total_a_ = 0.0;
    double total_weight_ = 0.0;
};

}  // namespace tarvik::implantation
